// A DICOMDIR from a disc: the tree is built from the records' offsets, so damaged links must give a tree (each
// record at most once, its parent the record above it) and never a loop, and no file ID leads out of the disc.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/dicomkit/DcDirDicomDir.h"
#include "platform/dicomkit/DcFile.h"
#include "tests/fuzz/FuzzFiles.h"
#include "tests/fuzz/dicom/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t(1) << 20))
        return 0;
    dirSetMaxFileSize(16 << 20); // a deflated DICOMDIR is capped too
    const std::filesystem::path disc = fuzzfiles::Folder() / "disc";
    fuzzfiles::Write(disc / "DICOMDIR", std::string(reinterpret_cast<const char*>(data), size));
    const DcDirDicomDir dicomDir(disc.c_str());

    std::set<const DcDirRecord*> seen;
    std::vector<const DcDirRecord*> chains;
    if (dicomDir.getFirstRecord())
        chains.push_back(dicomDir.getFirstRecord());
    Check(!dicomDir.getFirstRecord() || !dicomDir.getFirstRecord()->getParent());
    while (!chains.empty())
    {
        const DcDirRecord* record = chains.back();
        chains.pop_back();
        const DcDirRecord* parent = record->getParent();
        for (; record; record = record->getNext())
        {
            Check(seen.insert(record).second); // every record once: no loop, no record under two parents
            Check(record->getParent() == parent);
            Check(!record->getTypeName().empty());
            if (const DcDirRecord* lower = record->getLower())
            {
                Check(lower->getParent() == record);
                chains.push_back(lower);
            }
            const std::string path = dicomDir.getFilePath(record);
            if (!path.empty())
            {
                Check(path.compare(0, disc.string().size() + 1, disc.string() + "/") == 0);
                for (const auto& part : std::filesystem::path(path.substr(disc.string().size() + 1)))
                    Check(part != ".." && part != "." && !part.empty());
            }
        }
    }
    Check(seen.size() <= dicomDir.getRecordCount());
    return 0;
}
