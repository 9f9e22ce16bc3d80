// The edit script edit.chai run through the importer's own binding (EvalEditScript: state saved, variables bound,
// script evaluated, state restored) over real data sets, in two forms:
//   edit   the data sets already read: the edits alone, per object;
//   file   a file image in memory read, edited and written back to memory, per object.
// Prints, per form, the median microseconds per object of 5 rounds, and a digest of the edited elements that
// edit.py computes the same way with pydicom. bench/script-edit/run compares the two.
//   bench_script_edit <edit.chai> <file list> <used list out> [repeat]
// Files the kit cannot read are left out; the files used are written to <used list out> for edit.py.

#include "importer/EditScript.h"
#include "platform/dicomkit/DcFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace brelam::kova;

namespace
{

// The elements the script reads or changes; their texts after the edits make the digest.
const DcTag kEditedTags[] = {0x00100020, 0x00100010, 0x00080080, 0x00081030, 0x00180087, 0x00101000, 0x00104000};

struct Object
{
    Object()
    {
        dirInitMetaInfo(&meta);
        dirInitAssocInfo(&assoc);
    }
    ~Object() { dirFreeMetaInfo(&meta); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    bool Read(const std::vector<std::uint8_t>& bytes)
    {
        return dirReadBuffer(bytes.data(), bytes.size(), &meta, &list) == DC_OK;
    }
    void Edit(const std::string& script)
    {
        RunEditScript(assoc, std::shared_ptr<DcDirMetaInfo>(&meta, [](DcDirMetaInfo*) {}),
                      std::shared_ptr<DcElemList>(&list, [](DcElemList*) {}), script);
    }

    DcDirMetaInfo meta;
    DcElemList list;
    DcAssocInfo assoc;
};

std::vector<std::uint8_t> ReadWhole(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// FNV-1a over the edited elements' first values (or "<absent>"), object after object.
void Mix(std::uint64_t& hash, const std::string& text)
{
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    hash = (hash ^ 0xFF) * 1099511628211ull;
}

std::uint64_t Digest(const std::vector<std::unique_ptr<Object>>& objects)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (const auto& object : objects)
        for (DcTag tag : kEditedTags)
        {
            std::string text = "<absent>";
            if (DcElem* elem = object->list.getElem(tag))
                elem->getValue(text, 0);
            Mix(hash, text);
        }
    return hash;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf(stderr, "usage: bench_script_edit <edit.chai> <file list> <used list out> [repeat]\n");
        return 2;
    }
    std::ifstream scriptFile(argv[1]);
    std::stringstream scriptText;
    scriptText << scriptFile.rdbuf();
    const std::string script = scriptText.str();
    const int repeat = argc > 4 ? std::atoi(argv[4]) : 10;

    std::vector<std::vector<std::uint8_t>> images;
    std::ifstream list(argv[2]);
    std::ofstream used(argv[3]);
    for (std::string path; std::getline(list, path);)
    {
        std::vector<std::uint8_t> bytes = ReadWhole(path);
        Object probe;
        if (bytes.empty() || !probe.Read(bytes))
            continue;
        used << path << '\n';
        for (int i = 0; i < repeat; ++i)
            images.push_back(bytes);
    }
    used.close();
    if (images.empty())
    {
        std::fprintf(stderr, "bench_script_edit: no readable file in %s\n", argv[2]);
        return 1;
    }

    std::vector<double> editRounds;
    std::vector<double> fileRounds;
    std::uint64_t digest = 0;
    std::size_t written = 0;
    for (int round = 0; round < 5; ++round)
    {
        std::vector<std::unique_ptr<Object>> objects;
        for (const auto& bytes : images)
        {
            objects.push_back(std::make_unique<Object>());
            objects.back()->Read(bytes);
        }
        auto start = std::chrono::steady_clock::now();
        for (auto& object : objects)
            object->Edit(script);
        std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
        editRounds.push_back(elapsed.count() / static_cast<double>(objects.size()));
        digest = Digest(objects);
        objects.clear();

        start = std::chrono::steady_clock::now();
        for (const auto& bytes : images)
        {
            Object object;
            std::vector<std::uint8_t> out;
            if (!object.Read(bytes))
                return 1;
            object.Edit(script);
            if (dirWriteBuffer(out, &object.meta, &object.list) != DC_OK)
                return 1;
            written += out.size();
        }
        elapsed = std::chrono::steady_clock::now() - start;
        fileRounds.push_back(elapsed.count() / static_cast<double>(images.size()));
    }
    std::printf("%016llx %zu %.3f %.3f\n", static_cast<unsigned long long>(digest), images.size(), Median(editRounds),
                Median(fileRounds));
    return written > 0 ? 0 : 1;
}
