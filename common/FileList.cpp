#include "common/FileList.h"

#include <cctype>
#include <cstdio>

#include "common/KovaLog.h"
#include "common/SharedFile.h"

namespace brelam::kova
{

namespace
{

const std::string ListExtension = ".fti";

std::string Trimmed(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

} // namespace

std::string FileListSaveName(const std::string& path)
{
    const bool hasExtension =
        path.size() >= ListExtension.size() &&
        path.compare(path.size() - ListExtension.size(), ListExtension.size(), ListExtension) == 0;
    return hasExtension ? path : path + ListExtension;
}

bool WriteFileList(const std::string& path, const std::vector<std::string>& paths)
{
    const std::string name = FileListSaveName(path);
    shared_file_t file = OpenSharedFile(name, "wt");
    if (!file)
    {
        LogMessage("Failed to open [%s]", name.c_str());
        return false;
    }
    for (const auto& entry : paths)
        std::fprintf(file.get(), "%s\n", entry.c_str());
    // A full disk shows only when the buffered lines are flushed: report it rather than leave a short list.
    if (std::fflush(file.get()) != 0 || std::ferror(file.get()))
    {
        LogMessage("Failed to write [%s]", name.c_str());
        return false;
    }
    return true;
}

bool ReadFileList(const std::string& path, std::vector<std::string>& paths, FileListFailure onFailure)
{
    // A FIFO named as a list would hold the window until something writes to it.
    shared_file_t file = OpenRegularFileForReading(path);
    if (!file)
    {
        if (onFailure == FileListFailure::Log)
            LogMessage("Failed to open [%s]", path.c_str());
        return false;
    }
    std::string line;
    char chunk[4096];
    auto takeLine = [&]
    {
        std::string entry = Trimmed(line);
        if (!entry.empty())
            paths.push_back(std::move(entry));
        line.clear();
    };
    while (std::fgets(chunk, sizeof chunk, file.get()))
    {
        line += chunk;
        if (!line.empty() && line.back() == '\n')
            takeLine();
    }
    takeLine(); // a last line without a line break
    return true;
}

} // namespace brelam::kova
