// DCMTK's side of the read/write benchmark, in one process like the kit's: every file listed on standard input
// loaded with DcmFileFormat and written in its own transfer syntax, either into memory (--memory) or into an output
// folder with the kit's policy (beside the target, synced with fdatasync, renamed over it). Prints
// "<files> <bytes written> <failures>".
//
//   find corpus -type f | bench_dcmtk_rw [--memory] <output folder>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include "bench/dicom-rw/FileListRun.h"

namespace
{

// The whole Part 10 image in a buffer of its encoded size; its length, or 0 on failure.
std::uint64_t EncodeToMemory(DcmFileFormat& file, E_TransferSyntax xfer, std::vector<char>& buffer)
{
    buffer.resize(file.calcElementLength(xfer, EET_ExplicitLength) + 1024);
    DcmOutputBufferStream stream(buffer.data(), offile_off_t(buffer.size()));
    file.transferInit();
    const OFCondition written = file.write(stream, xfer, EET_ExplicitLength, nullptr);
    file.transferEnd();
    void* bytes = nullptr;
    offile_off_t count = 0;
    stream.flushBuffer(bytes, count);
    return written.good() ? std::uint64_t(count) : 0;
}

bool SaveSyncRename(DcmFileFormat& file, E_TransferSyntax xfer, const std::string& path)
{
    const std::string temp = path + ".part";
    if (file.saveFile(temp.c_str(), xfer).bad())
        return false;
    const int fd = ::open(temp.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    const bool synced = ::fdatasync(fd) == 0;
    ::close(fd);
    return synced && std::rename(temp.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    dicomrw::Options options;
    if (!dicomrw::ParseOptions(argc, argv, "bench_dcmtk_rw [--memory] <output folder>", options))
        return 2;
    const bool memory = options.mode == "--memory";
    std::vector<char> buffer;
    return dicomrw::CopyListedFiles(options,
                                    [&](const std::string& path, const std::string& out) -> std::uint64_t
                                    {
                                        DcmFileFormat file;
                                        if (file.loadFile(path.c_str()).bad())
                                            return 0;
                                        const E_TransferSyntax xfer = file.getDataset()->getOriginalXfer();
                                        if (memory)
                                            return EncodeToMemory(file, xfer, buffer);
                                        if (!SaveSyncRename(file, xfer, out))
                                            return 0;
                                        return file.calcElementLength(xfer, EET_ExplicitLength) + 132;
                                    });
}
