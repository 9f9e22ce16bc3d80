/*
 * Walks a zip archive's directory and inflates the matching entries one at a time. The constructor
 * opens the archive and takes its entry count, FindNext moves forward and remembers the match, and
 * ReadCurrent inflates that match. FindNext must therefore have returned true before the first
 * ReadCurrent.
 */
#include "importer/StrykerZipReader.h"

#include <boost/algorithm/string/predicate.hpp>

#include "common/KovaException.h"
#include "importer/PrepareDicom.h"

namespace brelam::kova
{

StrykerZipReader::StrykerZipReader(const std::string& path) : m_path(path), m_archive(OpenZipArchive(path))
{
    if (!m_archive)
        KOVA_THROW("failed to open Stryker archive zip " + path);
    // Index -1 asks about the archive as a whole; the index field of the answer then serves as the
    // number of entries.
    zip_item_t summary;
    if (GetZipArchiveItem(m_archive.get(), -1, summary) != ZipOk)
        KOVA_THROW("failed to get Stryker archive zip content " + path);
    m_count = summary.index;
}

bool StrykerZipReader::FindNext(std::string& name)
{
    while (m_next < m_count)
    {
        zip_item_t item;
        // Advanced before the entry is read, so the next call resumes behind it whether or not it
        // matches.
        const int index = m_next++;
        if (GetZipArchiveItem(m_archive.get(), index, item) != ZipOk)
        {
            m_next = m_count; // a damaged directory ends the archive
            KOVA_THROW("failed to get file from Stryker archive zip " + m_path);
        }
        if (boost::algorithm::iends_with(item.name, ".dcm"))
        {
            m_current = index;
            m_currentName = name = item.name;
            m_currentSize = item.uncompressedSize;
            return true;
        }
    }
    return false;
}

void StrykerZipReader::ReadCurrent(std::vector<unsigned char>& bytes)
{
    const std::string failed = "failed to unzip file " + m_currentName + " from Stryker archive zip " + m_path;
    if (m_current < 0)
        KOVA_THROW(failed);
    // The run's own cap, whatever the kit's process-wide limit says: an entry over it is refused before a byte
    // of it is inflated.
    if (m_currentSize > ImportMaxFileSize)
        KOVA_THROW(failed + ": it inflates to " + std::to_string(m_currentSize) + " bytes, more than the " +
                   std::to_string(ImportMaxFileSize) + " an entry may hold");
    // The cap is passed on as well, because m_currentSize is only the size the directory declares.
    const unsigned result = ReadZipItem(m_archive.get(), m_current, bytes, static_cast<std::size_t>(ImportMaxFileSize));
    if (result != ZipOk)
        KOVA_THROW(failed + ": " + ZipResultText(result));
}

} // namespace brelam::kova
