/*
 * Writes a data set and its meta information to a uniquely named file in the given folder and
 * deletes that file on destruction; construction either leaves a complete, closed file or throws.
 */
#include "common/PreparedObjectFile.h"

#include <filesystem>

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/KovaException.h"
#include "common/ParseDicom.h"

namespace brelam::kova
{

namespace fs = std::filesystem;

PreparedObjectFile::PreparedObjectFile(const std::string& folder, DcElemList* list, DcDirMetaInfo* meta)
{
    std::error_code ignored;
    // Only a folder made here gets its permissions set; an existing one keeps its own.
    if (fs::create_directories(folder, ignored))
        fs::permissions(folder, fs::perms::owner_all, ignored);
    std::string pattern = (fs::path(folder) / "vantor-object-XXXXXX.dcm").string();
    // mkstemps creates the name exclusively, mode 0600: no other process can have placed or opened it.
    const int fd = mkostemps(pattern.data(), 4, O_CLOEXEC);
    if (fd < 0)
        KOVA_THROW(boost::format("Unable to create a working file in [%s]") % folder);
    m_path = pattern;
    bool written = false;
    {
        __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::out | std::ios::binary); // closes fd
        std::ostream out(&buffer);
        written = ElemListToBuffer(list, meta, nullptr, nullptr, &out) && out.flush();
        // Closing can still fail on the last write, and it stands first in the condition so that a
        // failed encode does not skip it.
        written = buffer.close() != nullptr && written;
    }
    if (!written)
    {
        // The destructor does not run when the constructor throws, so the file has to go here.
        fs::remove(m_path, ignored);
        KOVA_THROW("Unable to covert DcElemList to buffer");
    }
}

PreparedObjectFile::~PreparedObjectFile()
{
    std::error_code ignored;
    fs::remove(m_path, ignored);
}

} // namespace brelam::kova
