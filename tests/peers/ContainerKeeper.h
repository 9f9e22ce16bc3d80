#pragma once
// A container kept as it arrives, the way an archive's receiver stores one: its entries, unpacked while their bytes
// pass (an incremental reader of the layout ContainerReader.h describes), go to files of a hidden folder, each
// written straight from the bytes received, and unless only the objects are kept, the container's bytes go to a
// hidden file beside it. Commit renames both into place as "<target>.entries/<SOP instance UID>.dcm" (a UID made
// one safe file name) and "<target>". Nothing is left of a container that is never committed.
//
//   testpeers::ContainerKeeper keeper(folder);
//   keeper.Write(bytes, n);  keeper.Unpack(bytes, n);  ...   // the container's bytes in order, in pieces of any
//                                                           // size, to each (the two may run on two threads)
//   std::string damage;                          // after Commit: the first byte out of place, or empty
//   bool kept = keeper.Commit(folder / "000001-vantor1.kova", damage);
//
// A container whose layout breaks is still kept whole, with the entries read before the break.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/peers/ContainerReader.h"
#include "tests/peers/KeptFiles.h"

namespace testpeers
{

class ContainerKeeper
{
public:
    ContainerKeeper(const std::filesystem::path& folder, bool whole);
    ~ContainerKeeper();
    ContainerKeeper(const ContainerKeeper&) = delete;
    ContainerKeeper& operator=(const ContainerKeeper&) = delete;

    // The container's next bytes into its file (nothing when only the objects are kept).
    void Write(const char* bytes, std::size_t count);
    // The container's next bytes into its entries' files.
    void Unpack(const char* bytes, std::size_t count);
    // False when a file could not be written or moved into place (then nothing is kept); damage: the layout's
    // first problem, empty when the container is whole.
    bool Commit(const std::filesystem::path& target, std::string& damage);
    std::size_t entries() const { return m_entries; }
    // A file could not be written: nothing of the container will be kept (may be asked from another thread).
    bool failed() const { return m_writeFailed; }

private:
    enum class Part
    {
        Header,  // the 273-byte container header
        Record,  // an entry's 269-byte record and its length
        Object,  // an entry's object bytes
        Trailer, // after the last entry: nothing may come
        Broken,  // the layout broke: the rest is kept in the container only
    };

    // Gathers bytes of a fixed-size part; true once it is whole.
    bool Gather(const char*& bytes, std::size_t& count, std::size_t size);
    void TakeHeader();
    void TakeRecord();
    void TakeObjectBytes(const char*& bytes, std::size_t& count);
    void Break(const std::string& problem);

    std::unique_ptr<IncomingFile> m_container; // none when only the objects are kept
    std::filesystem::path m_entriesFolder;     // hidden until committed
    std::atomic<bool> m_writeFailed{false};
    bool m_committed = false;

    Part m_part = Part::Header;
    std::string m_gathered; // a fixed-size part (or an object's first 132 bytes) so far
    std::uint32_t m_count = 0;
    std::size_t m_entries = 0; // entries read whole
    ContainerEntry m_entry;
    std::uint64_t m_objectLeft = 0;
    std::uint64_t m_objectLength = 0;
    int m_objectFd = -1;
    std::string m_problem;
};

} // namespace testpeers
