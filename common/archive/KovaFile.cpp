#include "common/archive/KovaFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "common/ParseDicom.h"
#include "common/TemporaryFiles.h"
#include "common/archive/EntryPixels.h"
#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"

namespace brelam::kova
{

namespace
{

void PutU32(char* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(value >> (8 * i));
}

// The header record in its file form (little-endian whatever the host).
void HeaderBytes(const kovafile_header_t& header, char (&out)[268])
{
    std::memset(out, 0, sizeof out);
    std::memcpy(out, header.name, sizeof header.name);
    PutU32(out + 128, header.count);
    std::memcpy(out + 132, header.reserved, sizeof header.reserved);
    out[260] = static_cast<char>(header.reserved16);
    out[261] = static_cast<char>(header.reserved16 >> 8);
    PutU32(out + 264, header.marker);
}

std::string FirstValue(DcElemList* list, DcTag tag)
{
    std::string text;
    if (list->getValue(tag, text, std::size_t(64), 0) != DC_OK)
        text.clear();
    return text;
}

constexpr int MaxNameAttempts = 1000;

// "<stem>.kova" for the first attempt, then "<stem>-<n>.kova" (the extension kept, so the file stays a container
// by its name).
std::string AlternativeName(const std::string& path, int attempt)
{
    if (attempt == 0)
        return path;
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExtension ? path.substr(0, dot) : path;
    return stem + "-" + std::to_string(attempt) + (hasExtension ? path.substr(dot) : std::string());
}

struct MallocFree
{
    void operator()(unsigned char* p) const { std::free(p); }
};

} // namespace

kovafile_header_t::kovafile_header_t()
{
    std::memset(this, 0, sizeof *this);
    marker = KovaFileHeaderMarker;
}

kovafile_t::kovafile_t(const std::string& path, const std::string& name) : m_wantedPath(path), m_name(name)
{
    // A path joined with a doubled separator is used in its single form from here on, by the sender too.
    for (auto doubled = m_wantedPath.find("//"); doubled != std::string::npos; doubled = m_wantedPath.find("//"))
        m_wantedPath.erase(doubled, 1);
    m_path = m_wantedPath;
    open();
}

kovafile_t::~kovafile_t()
{
    try
    {
        close();
    }
    catch (...)
    {
        LogCurrentException();
    }
}

namespace
{

// A new file at the first free name of path's alternatives, locked (flock) before it has its name: a later run that
// tidies the cache never takes it for the container of a run that died. Made in the folder without a name and then
// linked in where the file system allows that; elsewhere created under its name and locked at once.
platform::os::UniqueFd CreateLockedContainer(const std::string& wantedPath, std::string& path, int& error)
{
    const auto slash = wantedPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : wantedPath.substr(0, slash);
    platform::os::UniqueFd unnamed(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (unnamed && ::flock(unnamed.get(), LOCK_EX) != 0)
        unnamed.reset();
    const std::string self = unnamed ? "/proc/self/fd/" + std::to_string(unnamed.get()) : std::string();
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt)
    {
        const std::string candidate = AlternativeName(wantedPath, attempt);
        if (unnamed)
        {
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
            {
                path = candidate;
                return unnamed;
            }
        }
        else
        {
            platform::os::UniqueFd file(::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (file && ::flock(file.get(), LOCK_EX) == 0)
            {
                path = candidate;
                return file;
            }
            if (file)
            {
                error = errno;
                ::unlink(candidate.c_str());
                return {};
            }
        }
        error = errno;
        if (error != EEXIST)
            return {};
    }
    error = EEXIST;
    return {};
}

} // namespace

void kovafile_t::open()
{
    close();
    m_header.count = 0;
    // Another run may hold the name already (two runs started in the same second): its file is not ours to
    // replace, so this run takes a free name beside it, which nobody else can take from then on.
    int error = 0;
    std::string created;
    m_file = CreateLockedContainer(m_wantedPath, created, error);
    if (!m_file)
    {
        if (error == EEXIST)
            LogMessage("ERROR: cannot create the container [%s]: every name beside it is taken", m_wantedPath.c_str());
        else
            LogMessage("ERROR: cannot create the container [%s]: %s", m_wantedPath.c_str(), std::strerror(error));
        return;
    }
    if (created != m_wantedPath)
        LogMessage("INFO: [%s] is taken; the container is [%s]", m_wantedPath.c_str(), created.c_str());
    m_path = created;
    std::memset(m_header.name, 0, sizeof m_header.name);
    std::strncpy(m_header.name, m_name.c_str(), 64);
    writeHeader(true);
}

void kovafile_t::writeHeader(bool fromOpen)
{
    // The header is written in place at offset 0; entries are appended at the buffer's own position, which this
    // leaves where it was.
    char bytes[KovaFileHeaderSize] = {'K', 'O', 'V', 'A', '\x02'};
    char record[268];
    HeaderBytes(m_header, record);
    std::memcpy(bytes + 5, record, sizeof record);
    if (!WriteWholeAt(m_file.get(), bytes, sizeof bytes, 0))
    {
        LogMessage("ERROR: cannot write the header of the container [%s]: %s", m_path.c_str(), std::strerror(errno));
        m_failed = true;
    }
    if (fromOpen)
        m_buffer.attach(m_file.get(), KovaFileHeaderSize);
}

std::int64_t kovafile_t::size()
{
    if (!m_file || m_closed)
        return 0;
    if (m_failed)
        return -1;
    return static_cast<std::int64_t>(m_buffer.position());
}

bool kovafile_t::addDicom(DcElemList* list, DcDirMetaInfo* meta, bool compress)
{
    if (!list || !meta || !m_file || m_closed || m_failed)
        return false;
    const std::uint64_t entryStart = m_buffer.position();
    const std::uint32_t countBefore = m_header.count;
    bool added = false;
    try
    {
        added = appendEntry(list, meta, compress);
    }
    catch (...)
    {
        LogCurrentException();
    }
    if (!added)
        rollBack(entryStart, countBefore);
    return added;
}

bool kovafile_t::appendEntry(DcElemList* list, DcDirMetaInfo* meta, bool compress)
{
    // The header on disk counts the entry before its bytes: a reader of a cut-off file sees a short entry rather
    // than stray bytes (a failure below cuts the entry off and restores the count).
    ++m_header.count;
    writeHeader(false);
    if (m_failed)
        return false;

    const KovaObject object(4, FirstValue(list, 0x00100020).c_str(), FirstValue(list, 0x0020000D).c_str(),
                            FirstValue(list, 0x0020000E).c_str(), FirstValue(list, 0x00080018).c_str());
    const auto record = object.wireBytes();
    m_stream.write(reinterpret_cast<const char*>(record.data()), record.size());

    // The pixel objects live until the object is encoded: new pixel data is read from their temporary file.
    const EntryPixels pixels = PrepareEntryPixels(list, meta, compress, temporaryPath());

    const std::uint64_t length = ElemListEncodedSize(list, meta, nullptr);
    if (length > 0xFFFFFFFFull)
    {
        LogMessage("ERROR: object too large for a container entry (%llu bytes)",
                   static_cast<unsigned long long>(length));
        return false;
    }
    char lengthBytes[4];
    PutU32(lengthBytes, static_cast<std::uint32_t>(length));
    m_stream.write(lengthBytes, 4);

    const std::uint64_t objectStart = m_buffer.position();
    bool encoded = false;
    if (length < inMemoryLimit)
    {
        unsigned char* buffer = nullptr;
        std::uint64_t bufferLength = 0;
        if (ElemListToBuffer(list, meta, &buffer, &bufferLength, nullptr))
        {
            std::unique_ptr<unsigned char, MallocFree> owned(buffer);
            if (bufferLength == length)
            {
                m_stream.write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(bufferLength));
                encoded = true;
            }
        }
    }
    // Nothing of the object was written when the in-memory encoding failed: the stream takes it from the start.
    if (!encoded && !ElemListToBuffer(list, meta, nullptr, nullptr, &m_stream))
        return false;
    // The entry is good only when the file took every byte and the object is exactly as long as announced.
    m_stream.flush();
    if (m_buffer.failed())
        LogMessage("ERROR: cannot write to the container [%s]: %s", m_path.c_str(), std::strerror(m_buffer.error()));
    return m_stream.good() && !m_buffer.failed() && m_buffer.position() - objectStart == length;
}

void kovafile_t::rollBack(std::uint64_t entryStart, std::uint32_t count)
{
    // The bytes still pending belong to the failed entry: they are dropped, never written behind the cut.
    m_buffer.discard();
    m_stream.clear();
    m_header.count = count;
    if (::ftruncate(m_file.get(), static_cast<off_t>(entryStart)) != 0)
    {
        LogMessage("ERROR: cannot cut the failed entry off the container [%s]: %s", m_path.c_str(),
                   std::strerror(errno));
        m_failed = true; // size() now says the container is unusable
        return;
    }
    m_failed = false;
    writeHeader(false);
    m_buffer.attach(m_file.get(), entryStart);
}

bool kovafile_t::flushWhole()
{
    m_stream.flush();
    return !m_failed && m_stream.good() && !m_buffer.failed();
}

bool kovafile_t::closeStream()
{
    if (!m_file)
        return false;
    const bool whole = flushWhole();
    m_closed = true;
    return whole;
}

bool kovafile_t::holdsPath() const
{
    return m_file && NamesOpenFile(m_file.get(), m_path);
}

std::string kovafile_t::temporaryPath() const
{
    const auto slash = m_path.rfind('/');
    return NewTemporaryFilePath(slash == std::string::npos ? "." : m_path.substr(0, slash),
                                slash == std::string::npos ? m_path : m_path.substr(slash + 1));
}

void kovafile_t::closeFile()
{
    m_file.reset();
    m_buffer.attach(-1, 0);
    m_stream.clear();
    m_closed = false;
    m_failed = false;
}

void kovafile_t::close()
{
    if (!m_file)
        return;
    // Only the file this object created goes; whatever else may stand at the path by now stays. It goes before
    // its lock does, so that no later run's tidying ever finds it unheld.
    const bool ours = holdsPath();
    const int error = ours && ::unlink(m_path.c_str()) != 0 && errno != ENOENT ? errno : 0;
    closeFile();
    if (error != 0)
        throw std::filesystem::filesystem_error("cannot delete the container", m_path,
                                                std::error_code(error, std::generic_category()));
}

void kovafile_t::reset()
{
    if (!m_file)
    {
        open();
        return;
    }
    m_buffer.discard();
    m_stream.clear();
    m_closed = false;
    m_failed = false;
    m_header.count = 0;
    if (::ftruncate(m_file.get(), 0) != 0)
    {
        LogMessage("ERROR: cannot empty the container [%s]: %s", m_path.c_str(), std::strerror(errno));
        m_failed = true;
        return;
    }
    writeHeader(true);
}

std::string kovafile_t::keepAside(const std::string& suffix)
{
    if (!m_file || !flushWhole())
        return {};
    // The open file gets its second name (linked through /proc, so it is this file whatever the path names by
    // now; a name that exists is never replaced); the container's own name goes only while it names this file.
    const std::string self = "/proc/self/fd/" + std::to_string(m_file.get());
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt)
    {
        const std::string kept = m_path + (attempt == 0 ? "" : "." + std::to_string(attempt)) + suffix;
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, kept.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno != EEXIST && holdsPath() &&
             ::renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0))
        {
            if (holdsPath())
                ::unlink(m_path.c_str());
            closeFile();
            return kept;
        }
        if (errno != EEXIST)
        {
            LogMessage("ERROR: cannot keep the container [%s] as [%s]: %s", m_path.c_str(), kept.c_str(),
                       std::strerror(errno));
            return {};
        }
    }
    return {};
}

} // namespace brelam::kova
