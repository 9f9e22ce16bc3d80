// KovaConfiguration.xml as a site may leave it: any file reads or is refused, the getters give the default for
// what is missing, and the cache folder set in memory reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/KovaCfg.h"
#include "tests/fuzz/FuzzFiles.h"
#include "tests/fuzz/dicom/FuzzCheck.h"

using namespace brelam::kova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t(1) << 20))
        return 0;
    static const bool rooted = ::setenv("TEST_KOVA_ROOT_DIR", fuzzfiles::Folder().c_str(), 1) == 0;
    Check(rooted);
    fuzzfiles::Write(fuzzfiles::Folder() / "cfg" / "KovaConfiguration.xml",
                     std::string(reinterpret_cast<const char*>(data), size));
    CKovaCFG cfg;
    if (!cfg.Load("Vantor"))
    {
        Check(!cfg.getRoot());
        Check(cfg.GetDatabaseLocation("fallback") == "fallback");
        return 0;
    }
    const std::string location = cfg.GetDatabaseLocation("\x01");
    const std::string user = cfg.GetDatabaseUser("\x01");
    const std::string password = cfg.GetDatabasePassword("\x01");
    if (!cfg.getRoot() || !cfg.getRoot()->findChild("database"))
        Check(location == "\x01" && user == "\x01" && password == "\x01");
    // Load fills a missing cache folder in memory; a value set reads back and leaves the login alone.
    Check(!cfg.CacheFolder(std::string()).empty());
    cfg.CacheFolder("/cache/elsewhere");
    Check(cfg.CacheFolder(std::string()) == "/cache/elsewhere");
    Check(cfg.GetDatabaseLocation("\x01") == location && cfg.GetDatabaseUser("\x01") == user &&
          cfg.GetDatabasePassword("\x01") == password);
    return 0;
}
