/*
 * Places objects in a dated folder tree and answers questions about paths and files in it.
 * WriteToFileStore streams the object through a DigestingFileBuf into a partial file and renames
 * that into place, so size and digest come from the same pass as the writing. When a target must
 * stay, the object is encoded again for its digest alone and compared with the file on disk.
 * Failures inside the placing steps are thrown, and one handler removes the partial file and logs.
 */
#include "network/FileStore.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/FileModes.h"
#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "common/Md5.h"
#include "network/DigestingFileBuf.h"

namespace brelam::kova
{

namespace fs = std::filesystem;

namespace
{

// Gives a form for comparison only: with its case folded it may no longer name the file on disk.
std::string ComparablePath(const std::string& path)
{
    std::string text = boost::algorithm::to_lower_copy(path);
    boost::algorithm::replace_all(text, "\\", "/");
    return text;
}

// The folders below the store's root, made as the archive that reads them expects (Vantor's own umask would
// make them its user's alone).
void CreateSharedFolders(const fs::path& root, const fs::path& folder)
{
    const fs::path relative = folder.lexically_relative(root);
    // A folder that is not below root gets ordinary creation without the shared modes, as there is
    // no relative part to walk.
    if (relative.empty() || *relative.begin() == "..")
    {
        fs::create_directories(folder);
        return;
    }
    fs::path made = root;
    for (const auto& part : relative)
    {
        made /= part;
        // True only for a folder made by this call, so folders that already existed keep the
        // permissions they have.
        if (fs::create_directory(made))
            fs::permissions(made, SharedMode(fs::perms::all));
    }
}

// Without Overwrite a file already at the object's place stays. The request then describes it, but only when it is
// the very object: a different one (an older version) is not taken for it.
bool KeepsTheSameObject(const std::function<bool(std::ostream&)>& write, const fs::path& target, stored_file_t& stored)
{
    stored_file_t existing;
    if (!DigestFile(target.string(), existing))
    {
        LogMessage("ERROR: Cannot read [%s], already in the file store, for its MD5 digest",
                   PrintableText(target.string()).c_str());
        return false;
    }
    DigestingFileBuf digestOnly(-1);
    std::ostream out(&digestOnly);
    // Finish has to run before the digest is read: it flushes the pending bytes and produces the
    // hex text. When write fails it is skipped, and encoded then keeps the digest from being
    // looked at.
    const bool encoded = write(out) && digestOnly.Finish();
    if (encoded && digestOnly.HexDigest() == existing.md5 && digestOnly.Size() == existing.size)
    {
        stored = existing;
        return true;
    }
    LogMessage("ERROR: Another file of this object is already in the file store as [%s], and Overwrite is off",
               PrintableText(target.string()).c_str());
    return false;
}

} // namespace

// The clock is read on each call, so two calls on either side of a full hour name different
// folders; one upload should keep and reuse a single result.
std::string FileStoreFolder(const std::string& studyUid)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
        throw std::runtime_error("could not convert calendar time to local time");
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 3 become 2024 and 4.
    return std::to_string(local.tm_year + 1900) + "\\" + std::to_string(local.tm_mon + 1) + "\\" +
           std::to_string(local.tm_mday) + "\\" + std::to_string(local.tm_hour) + "\\" + studyUid;
}

std::string FileStoreLocalPath(const std::string& root, const std::string& folderText)
{
    std::string relative = folderText;
    boost::algorithm::replace_all(relative, "\\", "/");
    // The folder text has to be relative: joining an absolute path would drop root.
    return (fs::path(root) / relative).string();
}

bool PathContains(const std::string& root, const std::string& path)
{
    if (root.empty())
        return true;
    std::string base = ComparablePath(root);
    // Trailing slashes go, but a lone "/" stays, so the file system's root does not turn into an
    // empty base.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string full = ComparablePath(path);
    if (full.compare(0, base.size(), base) != 0)
        return false;
    // The prefix must end where a component ends. With base "/store" (6 characters),
    // "/storeroom/a.dcm" has "r" at index 6 and fails, while "/store/a.dcm" has "/" there and
    // passes.
    return full.size() == base.size() || base.back() == '/' || full[base.size()] == '/';
}

bool IsValidUid(const std::string& uid)
{
    // Components of digits joined by single dots: so never "." or "..", which would name a folder.
    return !uid.empty() && uid.size() <= 64 && uid.find_first_not_of("0123456789.") == std::string::npos &&
           uid.front() != '.' && uid.back() != '.' && uid.find("..") == std::string::npos;
}

bool DigestFile(const std::string& path, stored_file_t& stored)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    MD5 digest;
    digest.update(file);
    // Reaching the end of the file does not set this flag; a real read error does. stored is
    // filled only after the last check, so a failure leaves it untouched.
    if (file.bad())
        return false;
    // tellg would return -1 while the fail flag from reading past the end is still set.
    file.clear(); // end of file reached: the position is the count of bytes read
    const std::streamoff total = file.tellg();
    if (total < 0)
        return false;
    digest.finalize();
    stored.md5 = digest.hex_digest_string();
    stored.size = static_cast<std::uint64_t>(total);
    return true;
}

bool WriteToFileStore(const std::function<bool(std::ostream&)>& write, const std::string& root,
                      const std::string& folderText, const std::string& sopUid, bool overwrite, stored_file_t& stored)
{
    std::error_code error;
    // A missing root is refused, never created, and the error_code form keeps this test from
    // throwing outside the try block.
    if (root.empty() || !fs::exists(root, error))
    {
        LogMessage("ERROR: The file store root [%s] does not exist", PrintableText(root).c_str());
        return false;
    }
    const fs::path folder = FileStoreLocalPath(root, folderText);
    const fs::path target = folder / sopUid;
    // Declared outside the try block so the handler can see it; empty means there is no partial
    // file to remove.
    std::string partial;
    try
    {
        CreateSharedFolders(root, folder);
        if (!overwrite && fs::exists(target))
            return KeepsTheSameObject(write, target, stored);
        // A name of its own beside the target: a file cut short never stands at the target's place, and another
        // writer of the same object keeps its own.
        partial = target.string() + ".XXXXXX.part";
        // The 5 is the length of ".part" behind the six X characters. The call replaces those X in
        // place, so partial holds the real file name afterwards.
        const int fd = mkostemps(partial.data(), 5, O_CLOEXEC);
        if (fd < 0)
        {
            partial.clear();
            KOVA_THROW(boost::format("cannot create a file in [%s]: %s") % folder.string() % std::strerror(errno));
        }
        bool written = false;
        int writeError = 0;
        {
            DigestingFileBuf buffer(fd);
            std::ostream out(&buffer);
            written = write(out);
            // Finish stands first so that it runs even after a failed write; the digest and size
            // read below depend on it.
            written = buffer.Finish() && written && out.good();
            writeError = buffer.Error();
            // mkostemps creates the file for its owner alone, so the mode is widened before the
            // rename makes it visible under its final name. This step and close are also placed
            // first in their conditions, so an earlier failure skips neither.
            written = ::fchmod(fd, static_cast<mode_t>(SharedMode(fs::perms(0666)))) == 0 && written;
            // close can be the first to report a delayed write error, so its result counts too.
            written = ::close(fd) == 0 && written;
            stored.md5 = buffer.HexDigest();
            stored.size = buffer.Size();
        }
        if (!written)
            KOVA_THROW(boost::format("the object could not be written into [%s]%s") % folder.string() %
                       (writeError ? std::string(": ") + std::strerror(writeError) : std::string()));
        // Both names lie in the same folder, so the rename replaces the target in one step: a
        // reader finds the old file or the whole new one.
        fs::rename(partial, target);
        return true;
    }
    catch (...)
    {
        // The error_code form keeps a failed removal from throwing out of the handler and hiding
        // the first error.
        if (!partial.empty())
            fs::remove(partial, error);
        LogCurrentException();
        LogMessage("ERROR: Cannot place the object in the file store as [%s]", PrintableText(target.string()).c_str());
        return false;
    }
}

} // namespace brelam::kova
