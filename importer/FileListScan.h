#pragma once
// The file-list run: turns the operator's selection (files, folders, a folder with a trailing wildcard such as
// /data/IM*) into the queue of paths that the import thread drains.
//
//   FileListRun run(dialog.fileQueue, dialog.filesFound);
//   run.selectedPaths = ...;
//   RunFileList(run);   // the body of the file-list thread

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/regex.hpp>

#include "importer/LockableStringList.h"

namespace brelam::kova
{

// The special modes of the main dialog; the first one ticked, in this order, decides which files are kept.
struct FileListModes
{
    bool scImage = false;
    bool strykerProduction = false;
    bool strykerOpData = false;
    bool strykerZipArchive = false;
};

struct FileListRun
{
    FileListRun(lockablestringlist_t& queue, std::atomic<long>& filesFound) : queue(queue), filesFound(filesFound) {}

    std::vector<std::string> selectedPaths;
    FileListModes modes;
    lockablestringlist_t& queue;
    std::atomic<long>& filesFound;
    // Shows "No Files Found" when the run queued nothing and listed nothing.
    std::function<void()> showNoFilesFound;
    // Lists a selected path that is gone, or a folder that cannot be read, as failed with its reason (the walk
    // goes on with the entries and selections after it).
    std::function<void(const std::string& path, const std::string& reason)> listFailure;
    // The queue's memory is bounded: above pauseAbove paths the scan waits until the import thread has
    // brought it down to resumeAt.
    std::size_t pauseAbove = 200000;
    std::size_t resumeAt = 50000;
    std::chrono::milliseconds pauseStep{30000};
};

class FileListScanner
{
public:
    explicit FileListScanner(FileListRun& run) : m_run(run) {}

    // Appends every accepted file under the path to the queue.
    void ScanImportPath(const std::string& path);

    // Paths queued by this scanner, including those the import thread has already taken.
    std::size_t queued() const { return m_queued; }
    // Paths this scanner listed as failed.
    std::size_t listed() const { return m_listed; }
    // Lists a path that cannot be walked, through the run's listFailure.
    void ListFailure(const std::string& path, const std::string& reason);

private:
    void WalkFolder(const std::string& folder, const boost::regex* pattern);
    enum class Origin
    {
        Selected,
        FoundInFolder
    };
    bool KeepFile(const std::string& path, std::string_view name, Origin origin) const;
    bool FirstVisit(const std::string& folder);
    void Queue(const std::string& path);

    FileListRun& m_run;
    std::size_t m_queued = 0;
    std::size_t m_listed = 0;
    // Folders already walked in the current selected path's walk, by device and inode: a link back to a parent
    // folder must not loop for ever.
    std::set<std::pair<unsigned long, unsigned long>> m_visited;
};

// The body of the file-list thread: names the thread, clears the queue, scans every selected path, and
// reports "No Files Found" when nothing was queued. Ends quietly when the thread is interrupted.
void RunFileList(FileListRun& run);

} // namespace brelam::kova
