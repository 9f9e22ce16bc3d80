// Writing Part 10 files and file images.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dicomkit/DcDict.h"
#include "platform/dicomkit/DcFile.h"
#include "platform/dicomkit/DcSink.h"
#include "platform/dicomkit/DcWriter.h"

namespace
{

DICT_UID writingSyntax(const DcDirMetaInfo* meta)
{
    if (meta->transferSyntax != UID_UNKNOWN)
        return meta->transferSyntax;
    if (meta->transferSyntaxUid[0] == '\0')
        return UID_TS_EXPLICIT_LE;
    return DcDict::global().getUidNumber(meta->transferSyntaxUid);
}

int writeImage(DcSink& sink, const DcDirMetaInfo* meta, const DcElemList* list)
{
    if (!meta || !list)
        return DC_ERR_NO_VALUE;
    const DICT_UID ts = writingSyntax(meta);
    const DcSyntax syntax = dcSyntaxOf(ts);
    if (ts == UID_UNKNOWN || !syntax.known)
        return DC_ERR_UNKNOWN_SYNTAX;
    DcElemList group2;
    dirMetaToElemList(meta, &group2);
    if (!sink.write(meta->preamble, 128) || !sink.write("DICM", 4))
        return DC_ERR_WRITE;
    DcWriter metaWriter(sink, UID_TS_EXPLICIT_LE);
    const int result = metaWriter.writeList(group2);
    if (result != DC_OK)
        return result;
    return DcWriter::encodeDataSet(*list, ts, sink, true);
}

// Creates a new hidden file ".dcwrite-XXXXXX" in folder, as open() creates files (0666 less the umask, which
// mkstemp would not honour); its path in temp.
int createBeside(const std::string& folder, std::string& temp)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        temp = folder + "/" + dirTempName(".dcwrite-", 6);
        const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

std::string dirTempName(const std::string& prefix, int letters)
{
    static const char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof chars - 2);
    std::string name = prefix;
    for (int i = 0; i < letters; ++i)
        name += chars[pick(random)];
    return name;
}

int dirWriteFile(const char* path, const DcDirMetaInfo* meta, const DcElemList* list)
{
    if (!path || !*path || !meta || !list)
        return DC_ERR_WRITE;
    const std::string target(path);
    // Beside the target, then renamed over it: values that are regions of the target stay readable until the
    // new file is complete, and a failed write leaves the old file as it was.
    // A short hidden name, so a target name near the length limit still leaves room for it.
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash == 0 ? 1 : slash);
    std::string temp;
    // A new file gets the mode that the process's umask gives any new file; a replaced one keeps its own.
    const int fd = createBeside(folder, temp);
    if (fd < 0)
        return DC_ERR_WRITE;
    struct stat st;
    if (::stat(path, &st) == 0)
        ::fchmod(fd, st.st_mode & 07777);
    int result = dirWriteFd(fd, meta, list);
    if (result == DC_OK && ::fdatasync(fd) != 0)
        result = DC_ERR_WRITE;
    if (::close(fd) != 0 && result == DC_OK)
        result = DC_ERR_WRITE;
    if (result == DC_OK && ::rename(temp.c_str(), path) != 0)
        result = DC_ERR_WRITE;
    if (result != DC_OK)
        ::unlink(temp.c_str());
    return result;
}

int dirWriteFd(int fd, const DcDirMetaInfo* meta, const DcElemList* list)
{
    DcFdSink sink(fd);
    const int result = writeImage(sink, meta, list);
    return result == DC_OK && !sink.finish() ? DC_ERR_WRITE : result;
}

int dirWriteBuffer(std::vector<std::uint8_t>& out, const DcDirMetaInfo* meta, const DcElemList* list)
{
    out.clear();
    if (meta && list)
        out.reserve(std::size_t(dirGetFileLength(meta, list)));
    DcVectorSink sink(out);
    return writeImage(sink, meta, list);
}

int dirWriteStream(std::ostream& out, const DcDirMetaInfo* meta, const DcElemList* list)
{
    DcStreamSink sink(out);
    const int result = writeImage(sink, meta, list);
    out.flush();
    return result == DC_OK && !out ? DC_ERR_WRITE : result;
}

std::uint64_t dirGetFileLength(const DcDirMetaInfo* meta, const DcElemList* list)
{
    if (!meta || !list)
        return 0;
    DcElemList group2;
    dirMetaToElemList(meta, &group2);
    const DICT_UID ts = writingSyntax(meta);
    std::uint64_t length = 132 + DcWriter::listLength(group2, UID_TS_EXPLICIT_LE);
    if (dcSyntaxOf(ts).deflated)
    {
        std::vector<std::uint8_t> image;
        DcVectorSink sink(image);
        return writeImage(sink, meta, list) == DC_OK ? image.size() : 0;
    }
    return length + DcWriter::listLength(*list, ts, true);
}
