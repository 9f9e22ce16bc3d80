#include "editor/LoadedFile.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "editor/Parallel.h"
#include "platform/dicomkit/DcElem.h"
#include "platform/dicomkit/DcFile.h"

namespace morvel
{

LoadedFile::LoadedFile(std::string filePath) : path(std::move(filePath))
{
    dirInitMetaInfo(&meta);
}

LoadedFile::~LoadedFile()
{
    dirFreeMetaInfo(&meta);
}

int ReadLoadedFile(LoadedFile& file)
{
    std::uint64_t pixelOffset = 0;
    std::uint32_t pixelLength = 0;
    const int result = dirReadNonPixelElem(file.path.c_str(), &file.meta, &file.list, &pixelOffset, &pixelLength);
    if (!dcDecodedWell(result))
        return result == DC_OK ? DC_ERR_READ : result;
    if (pixelLength)
        file.list.add(new DcElem(DC_TAG_PIXEL_DATA, file.path, pixelOffset, pixelLength, file.meta.transferSyntax));
    return DC_OK;
}

namespace
{

// A written file starts its values from the first and carries file meta information version 1.
void PrepareForWriting(LoadedFile& file)
{
    file.list.resetValueCursors();
    file.list.resetNodeCursor();
    file.meta.version = 1;
}

} // namespace

int WriteLoadedFile(LoadedFile& file, const std::string& path)
{
    PrepareForWriting(file);
    return dirWriteFile(path.c_str(), &file.meta, &file.list);
}

void ReadLoadedFiles(const std::vector<std::string>& paths, std::vector<std::unique_ptr<LoadedFile>>& loaded,
                     std::vector<std::string>& unreadable, const std::function<void(std::size_t)>& progress)
{
    std::vector<std::unique_ptr<LoadedFile>> read(paths.size());
    std::atomic<std::size_t> done{0};
    ForEachIndexInParallel(paths.size(),
                           [&](std::size_t index)
                           {
                               auto file = std::make_unique<LoadedFile>(paths[index]);
                               if (ReadLoadedFile(*file) == DC_OK)
                                   read[index] = std::move(file);
                               const std::size_t count = ++done;
                               if (progress)
                                   progress(count);
                           });
    for (std::size_t index = 0; index < paths.size(); ++index)
    {
        if (read[index])
            loaded.push_back(std::move(read[index]));
        else
            unreadable.push_back(paths[index]);
    }
}

namespace
{

// A new file beside path, open for writing, with the mode path has; empty when none could be made. device gets the
// file system it lies on.
std::string MakeTempBeside(const std::string& path, std::ofstream& out, dev_t& device)
{
    const auto folder = std::filesystem::path(path).parent_path();
    std::string temp = (folder.empty() ? std::string(".") : folder.string()) + "/.morvel-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return {};
    struct stat st;
    ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    if (::fstat(fd, &st) == 0)
        device = st.st_dev;
    ::close(fd);
    out.open(temp, std::ios::binary | std::ios::trunc);
    return temp;
}

// Syncs every file system that holds one of the files; the devices whose sync succeeded.
std::set<dev_t> SyncFileSystems(const std::vector<std::string>& temps, const std::vector<dev_t>& devices)
{
    std::set<dev_t> tried, synced;
    for (std::size_t index = 0; index < temps.size(); ++index)
    {
        if (temps[index].empty() || !tried.insert(devices[index]).second)
            continue;
        const int fd = ::open(temps[index].c_str(), O_RDONLY);
        if (fd >= 0 && ::syncfs(fd) == 0)
            synced.insert(devices[index]);
        if (fd >= 0)
            ::close(fd);
    }
    return synced;
}

} // namespace

std::vector<std::string> WriteLoadedFilesInPlace(std::vector<std::unique_ptr<LoadedFile>>& files)
{
    // Every file is written beside its original first, the disks are synced once, and only then is each new
    // file renamed over its original: a failure or a crash at any point leaves every original whole, and one
    // sync costs far less than one a file.
    std::vector<std::string> temps(files.size());
    std::vector<dev_t> devices(files.size());
    ForEachIndexInParallel(files.size(),
                           [&](std::size_t index)
                           {
                               LoadedFile& file = *files[index];
                               std::ofstream out;
                               std::string temp = MakeTempBeside(file.path, out, devices[index]);
                               if (temp.empty())
                                   return;
                               PrepareForWriting(file);
                               if (dirWriteStream(out, &file.meta, &file.list) == DC_OK && (out.close(), out))
                                   temps[index] = std::move(temp);
                               else
                                   ::unlink(temp.c_str());
                           });
    const std::set<dev_t> synced = SyncFileSystems(temps, devices);
    std::vector<std::string> failed;
    for (std::size_t index = 0; index < files.size(); ++index)
    {
        const std::string& temp = temps[index];
        const bool durable = !temp.empty() && synced.count(devices[index]);
        if (durable && ::rename(temp.c_str(), files[index]->path.c_str()) == 0)
            continue;
        if (!temp.empty())
            ::unlink(temp.c_str());
        failed.push_back(files[index]->path);
    }
    return failed;
}

} // namespace morvel
