#include "importer/ContainerBatch.h"

#include "common/KovaException.h"
#include "common/KovaLog.h"

namespace brelam::kova
{

ContainerBatch::ContainerBatch(const std::string& path, const std::string& name, std::uint64_t maxFiles,
                               std::uint64_t maxSize, Sender send)
    : m_container(path, name), m_maxFiles(maxFiles), m_maxSize(maxSize), m_send(std::move(send))
{
    // Larger objects go straight into the file, pixel data copied from disk in pieces: the run's memory stays
    // the same whatever the size of the images.
    m_container.inMemoryLimit = StreamedObjectSize;
}

ContainerBatch::~ContainerBatch()
{
    try
    {
        Abandon();
    }
    catch (...)
    {
        LogCurrentException();
    }
}

bool ContainerBatch::Add(DcElemList* list, DcDirMetaInfo* meta, bool compress, const std::string& sourcePath)
{
    if (!m_container.addDicom(list, meta, compress))
        return false;
    if (m_pendingPaths.empty() || m_pendingPaths.back() != sourcePath)
        m_pendingPaths.push_back(sourcePath);
    return true;
}

bool ContainerBatch::LimitPassed()
{
    const std::int64_t size = m_container.size();
    LogMessage("INFO: FileSize %ld MaxSize %ld", long(size), long(m_maxSize));
    // A failed stream can take no more objects: send what it holds (the send refuses a broken file).
    return size < 0 || std::uint64_t(size) > m_maxSize || std::uint64_t(m_container.count()) > m_maxFiles;
}

bool ContainerBatch::Send()
{
    if (m_container.count() == 0)
    {
        if (m_container.size() < 0)
            m_container.reset(); // nothing in it to keep; start clean
        return true;
    }
    // A stream that failed must not be sent: its last entry may be incomplete.
    const bool complete = m_container.closeStream();
    if (!complete)
        LogMessage("ERROR: the container [%s] was not written completely; it is not sent", path().c_str());
    if (complete && m_send(path(), m_container.fd()))
    {
        m_pendingPaths.clear();
        m_container.reset();
        return true;
    }
    KeepUnsent();
    return false;
}

void ContainerBatch::Abandon()
{
    if (m_container.count() == 0)
        return;
    m_container.closeStream();
    KeepUnsent();
}

void ContainerBatch::KeepUnsent()
{
    // Only a whole container is kept: one the receiver would take as it stands.
    const std::string unsent = path();
    const std::string kept = m_container.keepAside(".unsent");
    if (kept.empty())
        LogMessage("ERROR: the unsent container [%s] could not be kept; its objects are still in their source files",
                   unsent.c_str());
    else
        LogMessage("WARN: container not sent; %zu source files failed; kept as [%s]", m_pendingPaths.size(),
                   kept.c_str());
    m_failedPaths.insert(m_failedPaths.end(), m_pendingPaths.begin(), m_pendingPaths.end());
    m_pendingPaths.clear();
    m_container.reset();
}

std::vector<std::string> ContainerBatch::TakeFailedPaths()
{
    std::vector<std::string> failed;
    failed.swap(m_failedPaths);
    return failed;
}

} // namespace brelam::kova
