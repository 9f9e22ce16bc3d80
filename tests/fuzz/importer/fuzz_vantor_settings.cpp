// VantorSettings.ini as a site may leave it, read by both of its readers, and the profile file's writer on top:
// a value written reads back as written, and every other entry of the file reads as it did before.
//   input: the file, then (after the last NUL) the value to write
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "importer/VantorGlobals.h"
#include "importer/VantorSettings.h"
#include "network/WebApiSettings.h"
#include "platform/os/Profile.h"
#include "tests/fuzz/FuzzFiles.h"
#include "tests/fuzz/dicom/FuzzCheck.h"

using namespace brelam::kova;

namespace
{

// Sections and keys the readers ask for, and a few that files may hold besides.
const std::pair<const char*, const char*> kEntries[] = {
    {"Database", "DefaultUser"},
    {"Database", "DefaultPassword"},
    {"Dialog", "HiddenWord"},
    {"WebApi", "ServiceAccountUser"},
    {"WebApi", "ServiceAccountPassword"},
    {"WebApi", "Scheme"},
    {"WebApi", "TrustedCertificates"},
    {"Paths", "LastPath"},
    {"", "x"},
    {"Database", ""},
    {"a", "b"},
};

std::map<std::pair<std::string, std::string>, std::string> ReadAll(const platform::os::ProfileFile& file)
{
    std::map<std::pair<std::string, std::string>, std::string> values;
    for (const auto& [section, key] : kEntries)
        values[{section, key}] = file.GetString(section, key, "\x01(none)");
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 16384)
        return 0;
    static const bool rooted = ::setenv("TEST_KOVA_ROOT_DIR", fuzzfiles::Folder().c_str(), 1) == 0;
    Check(rooted);
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.rfind('\0');
    const std::string text = split == std::string::npos ? input : input.substr(0, split);
    const std::string value = split == std::string::npos ? std::string() : input.substr(split + 1);
    const std::string path = VantorSettingsPath();
    fuzzfiles::Write(path, text);

    LoadVantorSettings();
    LoadWebApiSettings((fuzzfiles::Folder() / "bin" / "vantor").string());
    const web_api_settings_t& web = TheWebApiSettings();
    Check(web.scheme == "http" || web.scheme == "https");

    platform::os::ProfileFile file(path);
    auto before = ReadAll(file);
    const auto& [section, key] = kEntries[size % 8];
    Check(file.WriteString(section, key, value));
    Check(file.GetString(section, key, "\x01(none)") == value);
    before[{section, key}] = value;
    Check(ReadAll(file) == before);
    return 0;
}
