#pragma once
// The container route of an import run: objects go into the current ".kova" container, which is sent when it
// passes Max Size or Max Files and at the end of the run. A path counts as delivered only once the container that
// holds its objects has gone out; until then it is pending. When a container cannot be sent (or the run ends or
// stops with it unsent) its pending paths fail, and the file stays in the cache as "<name>.unsent" so that
// nothing is lost; the next objects go into a fresh container.
//
//   ContainerBatch batch(path, aeTitle, limits, send);
//   if (!batch.Add(&list, &meta, compress, sourcePath)) ... the object failed
//   if (batch.LimitPassed()) { if (!batch.Send()) ... batch.TakeFailedPaths() }
//   batch.Finish();  // sends what is left

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/archive/KovaFile.h"
#include "importer/ImportLimits.h"

namespace brelam::kova
{

class ContainerBatch
{
public:
    // Objects whose encoding is at least this long are written into the container without a copy in memory.
    static constexpr std::uint64_t StreamedObjectSize = 4 * 1024 * 1024;

    // Sends the complete container: the open file to read (from its start) and the path that names it; true
    // when it went out.
    using Sender = std::function<bool(const std::string& path, int fd)>;

    ContainerBatch(const std::string& path, const std::string& name, std::uint64_t maxFiles, std::uint64_t maxSize,
                   Sender send);
    ~ContainerBatch();
    ContainerBatch(const ContainerBatch&) = delete;
    ContainerBatch& operator=(const ContainerBatch&) = delete;

    // Adds one object taken from sourcePath; false when it was not added (the container is as it was).
    bool Add(DcElemList* list, DcDirMetaInfo* meta, bool compress, const std::string& sourcePath);
    // The container is larger than Max Size or holds more entries than Max Files.
    bool LimitPassed();
    // Sends the current container. On success its paths are delivered and a fresh container begins; on failure
    // they move to the failed paths and the file is kept aside. A container without entries is not sent (true).
    bool Send();
    // The run ends or stops: the unsent container's paths fail and its file is kept aside.
    void Abandon();

    // Paths whose objects were lost with an unsent container since the last call.
    std::vector<std::string> TakeFailedPaths();
    std::int64_t size() { return m_container.size(); }
    std::uint32_t count() const { return m_container.count(); }
    bool empty() const { return m_pendingPaths.empty(); }
    const std::string& path() const { return m_container.path(); }
    // A new path for a temporary file of the container's objects (their recompressed pixel data).
    std::string temporaryPath() const { return m_container.temporaryPath(); }

private:
    void KeepUnsent();

    kovafile_t m_container;
    std::uint64_t m_maxFiles;
    std::uint64_t m_maxSize;
    Sender m_send;
    std::vector<std::string> m_pendingPaths; // source paths of the current container's entries, each once
    std::vector<std::string> m_failedPaths;
};

} // namespace brelam::kova
