/*
 * Stores a container while its bytes arrive and takes it apart at the same time. Unpack is a state
 * machine over m_part: header, then record and object in turn, then the trailer, with Break as the
 * way out on a bad layout. Layout problems go to m_problem and still allow a commit, while file
 * errors set m_writeFailed and prevent it. Write touches only the container file and that atomic
 * flag, so it can run beside Unpack; Commit reads the state of both and has to wait until they are
 * done.
 */
#include "tests/peers/ContainerKeeper.h"

#include <algorithm>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace testpeers
{

ContainerKeeper::ContainerKeeper(const std::filesystem::path& folder, bool whole)
    : m_container(whole ? std::make_unique<IncomingFile>(folder) : nullptr), m_entriesFolder(TemporaryBeside(folder))
{
    std::error_code error;
    std::filesystem::create_directory(m_entriesFolder, error);
    m_writeFailed = static_cast<bool>(error);
}

// After a commit the folder has already been renamed; otherwise it goes with everything unpacked
// so far.
ContainerKeeper::~ContainerKeeper()
{
    if (m_objectFd >= 0)
        ::close(m_objectFd);
    if (!m_committed)
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_entriesFolder, ignored);
    }
}

void ContainerKeeper::Write(const char* bytes, std::size_t count)
{
    if (m_container && !m_container->Append(bytes, count))
        m_writeFailed = true;
}

void ContainerKeeper::Unpack(const char* bytes, std::size_t count)
{
    // One piece may span several parts: of a first piece of 300 bytes, 273 complete the header and
    // 27 begin the record. The helpers advance bytes and count by reference.
    while (count > 0)
    {
        switch (m_part)
        {
        case Part::Header:
            if (Gather(bytes, count, ContainerHeaderSize))
                TakeHeader();
            break;
        case Part::Record:
            if (Gather(bytes, count, EntryHeadSize))
                TakeRecord();
            break;
        case Part::Object:
            TakeObjectBytes(bytes, count);
            break;
        case Part::Trailer:
            Break("bytes after the last entry");
            break;
        case Part::Broken:
            return;
        }
    }
}

// m_gathered has to be empty when a part begins, or the size left to gather would be wrong; the
// Take methods clear it for that reason.
bool ContainerKeeper::Gather(const char*& bytes, std::size_t& count, std::size_t size)
{
    const std::size_t n = std::min(count, size - m_gathered.size());
    m_gathered.append(bytes, n);
    bytes += n;
    count -= n;
    return m_gathered.size() == size;
}

void ContainerKeeper::TakeHeader()
{
    ContainerView view;
    if (!ParseContainerHeader(m_gathered.data(), view, m_problem))
        return Break(m_problem);
    m_gathered.clear();
    m_count = view.count;
    m_part = m_count == 0 ? Part::Trailer : Part::Record;
}

void ContainerKeeper::TakeRecord()
{
    std::uint32_t length = 0;
    m_entry = ContainerEntry{};
    if (!ParseEntryHead(m_gathered.data(), static_cast<std::uint32_t>(m_entries), m_entry, length, m_problem))
        return Break(m_problem);
    m_gathered.clear();
    const std::filesystem::path object = m_entriesFolder / (SafeFileName(m_entry.sopInstanceUid) + ".dcm");
    m_objectFd = ::open(object.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // Unpacking goes on without a file, so the layout is still checked to the end.
    if (m_objectFd < 0)
        m_writeFailed = true;
    m_objectLength = m_objectLeft = length;
    m_part = Part::Object;
}

void ContainerKeeper::TakeObjectBytes(const char*& bytes, std::size_t& count)
{
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_objectLeft));
    // The preamble is checked once its bytes have passed; they are gathered on the way.
    const std::uint64_t seen = m_objectLength - m_objectLeft;
    // With pieces of 100 bytes, the first adds 100, the second 132 - 100 = 32, and later ones
    // nothing.
    if (seen < Part10PreambleSize)
        m_gathered.append(bytes, std::min<std::size_t>(n, Part10PreambleSize - seen));
    if (m_objectFd >= 0 && !WriteAll(m_objectFd, bytes, n))
        m_writeFailed = true;
    bytes += n;
    count -= n;
    m_objectLeft -= n;
    if (m_gathered.size() == Part10PreambleSize)
    {
        if (!HasPart10Preamble(m_gathered.data()))
            return Break("entry " + std::to_string(m_entries) + ": no Part 10 preamble and DICM");
        m_gathered.clear();
    }
    if (m_objectLeft > 0)
        return;
    // close can be the first call to report a failed write, so its result counts as well.
    if (m_objectFd >= 0 && ::close(m_objectFd) != 0)
        m_writeFailed = true;
    m_objectFd = -1;
    ++m_entries;
    m_part = m_entries == m_count ? Part::Trailer : Part::Record;
}

void ContainerKeeper::Break(const std::string& problem)
{
    m_problem = problem;
    m_part = Part::Broken;
    if (m_objectFd >= 0)
    {
        // The entry that broke the layout is not kept.
        ::close(m_objectFd);
        m_objectFd = -1;
        std::error_code ignored;
        std::filesystem::remove(m_entriesFolder / (SafeFileName(m_entry.sopInstanceUid) + ".dcm"), ignored);
    }
}

bool ContainerKeeper::Commit(const std::filesystem::path& target, std::string& damage)
{
    if (m_problem.empty())
    {
        // Entries are numbered from 0: if three are announced and the bytes end after two, the
        // problem reads "entry 2: cut short". Ending in Trailer is the whole container.
        if (m_part == Part::Header && m_gathered.size() < ContainerHeaderSize)
            m_problem = "shorter than the 273-byte header";
        else if (m_part == Part::Record || m_part == Part::Object)
            m_problem = "entry " + std::to_string(m_entries) + ": " +
                        (m_part == Part::Record ? "cut short" : "length runs past the end");
    }
    // Removes the half-received object before the folder is renamed, so it is not kept among the
    // entries.
    if (m_part == Part::Object)
        Break(m_problem);
    // Set ahead of the returns below, so the caller learns of the damage even when nothing is
    // kept.
    damage = m_problem;
    if (m_writeFailed || (m_container && !m_container->Commit(target)))
        return false;
    std::filesystem::path entries = target;
    // Appends to the name itself without a separator: "a.kova" becomes "a.kova.entries".
    entries += ".entries";
    std::error_code error;
    std::filesystem::rename(m_entriesFolder, entries, error);
    if (error)
    {
        // Nothing is kept, not the container without its entries either.
        if (m_container)
            std::filesystem::remove(target, error);
        // m_committed is still false here, so the destructor removes the entries folder.
        return false;
    }
    m_committed = true;
    return true;
}

} // namespace testpeers
