#include "common/archive/KovaFile.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "common/ParseDicom.h"
#include "common/archive/EntryPixels.h"
#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"

namespace brelam::kova
{

namespace
{

constexpr std::uint32_t HeaderMarker = 0x02040608;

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

struct MallocFree
{
    void operator()(unsigned char* p) const { std::free(p); }
};

} // namespace

kovafile_header_t::kovafile_header_t()
{
    std::memset(this, 0, sizeof *this);
    marker = HeaderMarker;
}

kovafile_t::kovafile_t(const std::string& path, const std::string& name) : m_path(path), m_name(name)
{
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

void kovafile_t::open()
{
    // A path joined with a doubled separator is used in its single form from here on, by the sender too.
    for (auto doubled = m_path.find("//"); doubled != std::string::npos; doubled = m_path.find("//"))
        m_path.erase(doubled, 1);
    std::error_code error;
    if (std::filesystem::is_regular_file(m_path, error) && !std::filesystem::remove(m_path, error))
        std::filesystem::rename(m_path, m_path + std::to_string(std::time(nullptr)));
    if (m_stream.is_open())
        m_stream.close();
    m_stream.clear();
    m_stream.open(m_path, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    std::memset(m_header.name, 0, sizeof m_header.name);
    std::strncpy(m_header.name, m_name.c_str(), 64);
    writeHeader(true);
}

void kovafile_t::writeHeader(bool fromOpen)
{
    const auto readPosition = m_stream.tellg();
    const auto writePosition = m_stream.tellp();
    char record[268];
    HeaderBytes(m_header, record);
    m_stream.seekp(0);
    m_stream.write("KOVA\x02", 5);
    m_stream.write(record, sizeof record);
    if (!fromOpen)
    {
        m_stream.seekg(readPosition);
        m_stream.seekp(writePosition);
    }
}

std::int64_t kovafile_t::size()
{
    if (!m_stream.is_open())
        return 0;
    if (m_stream.fail())
        return -1;
    return static_cast<std::int64_t>(m_stream.tellp());
}

bool kovafile_t::addDicom(DcElemList* list, DcDirMetaInfo* meta, bool compress)
{
    if (!list || !meta || !m_stream.is_open() || !m_stream.good())
        return false;
    const std::int64_t entryStart = static_cast<std::int64_t>(m_stream.tellp());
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

    const KovaObject object(4, FirstValue(list, 0x00100020).c_str(), FirstValue(list, 0x0020000D).c_str(),
                            FirstValue(list, 0x0020000E).c_str(), FirstValue(list, 0x00080018).c_str());
    const auto record = object.wireBytes();
    m_stream.write(reinterpret_cast<const char*>(record.data()), record.size());

    // The pixel objects live until the object is encoded: new pixel data is read from their temporary file.
    const EntryPixels pixels =
        PrepareEntryPixels(list, meta, compress, m_path + "." + std::to_string(m_header.count) + ".tmp");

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

    const auto objectStart = m_stream.tellp();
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
    if (!encoded)
    {
        m_stream.seekp(objectStart);
        if (!ElemListToBuffer(list, meta, nullptr, nullptr, &m_stream))
            return false;
    }
    // The entry is good only when the stream took every byte and the object is exactly as long as announced.
    m_stream.flush();
    return m_stream.good() && static_cast<std::uint64_t>(m_stream.tellp() - objectStart) == length;
}

void kovafile_t::rollBack(std::int64_t entryStart, std::uint32_t count)
{
    m_header.count = count;
    m_stream.clear();
    m_stream.flush();
    std::error_code error;
    std::filesystem::resize_file(m_path, static_cast<std::uintmax_t>(entryStart), error);
    if (error)
    {
        LogMessage("ERROR: cannot cut the failed entry off the container [%s]", m_path.c_str());
        m_stream.setstate(std::ios::failbit); // size() now says the container is unusable
        return;
    }
    m_stream.seekp(entryStart);
    m_stream.seekg(entryStart);
    writeHeader(false);
    m_stream.flush();
}

bool kovafile_t::closeStream()
{
    if (!m_stream.is_open())
        return false;
    const bool good = m_stream.good();
    m_stream.close();
    return good && !m_stream.fail();
}

void kovafile_t::close()
{
    if (m_stream.is_open())
        m_stream.close();
    std::filesystem::remove(m_path);
}

void kovafile_t::reset()
{
    close();
    m_header.count = 0;
    open();
}

} // namespace brelam::kova
