// Morvel's Load Folder, an edit of Patient's Name in every file and Save All, without the window: the same
// functions the dialog calls, on one folder.
//   bench_morvel <folder> <backup folder>    prints "<files loaded> <files written>"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/DicomDictionary.h"
#include "editor/BackupFolder.h"
#include "editor/FolderScan.h"
#include "editor/LoadedFile.h"
#include "platform/dicomkit/DcElem.h"

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: bench_morvel <folder> <backup folder>\n");
        return 2;
    }
    brelam::kova::RegisterDicomDictionary();
    std::vector<std::unique_ptr<morvel::LoadedFile>> files;
    std::vector<std::string> unreadable;
    morvel::ReadLoadedFiles(morvel::ScanFolder(argv[1]), files, unreadable, nullptr);
    for (auto& file : files)
        file->list.add(new DcElem(DcMakeTag(0x0010, 0x0010), "X"));
    if (int error = morvel::CopyFolder(argv[1], argv[2]))
    {
        std::fprintf(stderr, "backup failed: %d\n", error);
        return 1;
    }
    const auto failed = morvel::WriteLoadedFilesInPlace(files);
    std::printf("%zu %zu\n", files.size(), files.size() - failed.size());
    return failed.empty() ? 0 : 1;
}
