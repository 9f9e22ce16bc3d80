#include "importer/SynapsisReader.h"

#include <algorithm>
#include <fstream>

#include "common/DicomElemHelpers.h"
#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "common/ParseDicom.h"
#include "common/SharedFile.h"
#include "dicom/dcm_pixdata.h"
#include "importer/PrepareDicom.h"
#include "platform/dicomkit/DcFile.h"

namespace brelam::kova
{

namespace
{

constexpr std::size_t ChunkSize = 65536;
constexpr DcTag TagNumberOfFrames = 0x00280008;

} // namespace

namespace
{

std::unique_ptr<std::istream> OpenSynapsisFile(const std::string& path)
{
    std::string problem;
    if (auto stream = OpenRegularFileStream(path, &problem))
        return stream;
    LogMessage("ERROR: Fuji Synapsis file [%s] %s", path.c_str(), problem.c_str());
    return std::make_unique<std::ifstream>(); // never opened: yields no object
}

} // namespace

SynapsisReader::SynapsisReader(const std::string& path) : SynapsisReader(OpenSynapsisFile(path)) {}

SynapsisReader::SynapsisReader(std::unique_ptr<std::istream> stream)
    : m_stream(std::move(stream)), m_pattern(std::string(128, '\0') + "DICM")
{
    if (*m_stream)
    {
        m_stream->seekg(0, std::ios::end);
        m_size = static_cast<std::int64_t>(m_stream->tellg());
        m_stream->seekg(0);
    }
}

std::int64_t SynapsisReader::FindInStream(std::istream& stream, const std::string& pattern)
{
    // The tail of the previous chunk is kept so that a pattern across two chunks is found.
    std::string window;
    std::int64_t windowStart = static_cast<std::int64_t>(stream.tellg());
    std::vector<char> chunk(ChunkSize);
    while (true)
    {
        stream.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const std::size_t got = static_cast<std::size_t>(stream.gcount());
        if (got == 0)
            break;
        window.append(chunk.data(), got);
        const auto found = std::search(window.begin(), window.end(), pattern.begin(), pattern.end());
        if (found != window.end())
        {
            const std::int64_t end = windowStart + (found - window.begin()) + std::int64_t(pattern.size());
            stream.clear();
            stream.seekg(end);
            return end;
        }
        const std::size_t keep = std::min(window.size(), pattern.size() - 1);
        windowStart += std::int64_t(window.size() - keep);
        window.erase(0, window.size() - keep);
        if (!stream)
            break;
    }
    stream.clear();
    stream.seekg(0, std::ios::end);
    return -1;
}

void SynapsisReader::extractfileSynapsis(std::int64_t start, std::int64_t end, std::vector<char>& bytes)
{
    m_stream->clear();
    if (end < 1)
        end = m_size;
    if (start < 0 || end < start || std::uint64_t(end - start) > dirGetMaxFileSize())
        KOVA_THROW("failed extracting dicom from synapsis file");
    m_stream->seekg(start);
    bytes.resize(static_cast<std::size_t>(end - start));
    if (!m_stream->read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        KOVA_THROW("failed extracting dicom from synapsis file");
}

bool SynapsisReader::NextSynapsisObject(std::vector<char>& bytes)
{
    moreObjects = false;
    while (true)
    {
        if (!m_stream->good() || m_pos == -1 || m_pos == m_size)
            return false;
        std::int64_t end = FindInStream(*m_stream, m_pattern);
        if (end != -1)
        {
            end -= std::int64_t(m_pattern.size());
            m_stream->seekg(end);
        }
        if (end == m_pos)
        {
            // The pattern that opens the current object: search again past it.
            m_stream->seekg(end + std::int64_t(m_pattern.size()) - 1);
            continue;
        }
        extractfileSynapsis(m_pos, end, bytes);
        m_pos = end;
        if (end != -1)
        {
            moreObjects = true;
            m_stream->seekg(end + 1);
        }
        return true;
    }
}

namespace
{

// What every frame of a gathered object must share with the first.
struct FrameShape
{
    int rows = 0;
    int columns = 0;
    int bitsAllocated = 0;
    int bitsStored = 0;
    int samples = 0;
    DICT_UID transferSyntax = UID_UNKNOWN;
    std::int64_t nativeLength = -1; // bytes of one native frame; -1 when encapsulated

    bool operator==(const FrameShape& other) const
    {
        return rows == other.rows && columns == other.columns && bitsAllocated == other.bitsAllocated &&
               bitsStored == other.bitsStored && samples == other.samples && transferSyntax == other.transferSyntax &&
               nativeLength == other.nativeLength;
    }
    std::string Text() const
    {
        return str(boost::format("%1%x%2%, %3% bits allocated, %4% stored, %5% samples, %6%") % columns % rows %
                   bitsAllocated % bitsStored % samples % GetUidDescription(transferSyntax));
    }
};

// The shape of the one frame the parsed object holds; throws when its value holds more (or less) than one frame.
FrameShape OneFrameShape(dcm_pixdata_t& pixels, const std::string& what)
{
    const dcm_image_info_t& info = pixels.imageInfo;
    FrameShape shape{info.rows,       info.columns,         info.bitsAllocated,
                     info.bitsStored, info.samplesPerPixel, pixels.getTransferSyntax()};
    if (pixels.getFrameCount() != 1)
        KOVA_THROW(what + " holds no single frame");
    if (!pixels.isEncapsulated())
    {
        shape.nativeLength = std::int64_t(pixels.getFrame(0)->size());
        // A native value is one frame and at most its pad byte.
        if (pixels.getDataLength() > shape.nativeLength + 1)
            KOVA_THROW(what + " holds more than one frame");
    }
    return shape;
}

} // namespace

bool GatherSynapsisFrames(SynapsisReader& reader, const std::string& path, const std::string& workingFolder,
                          DcElemList* list, DcDirMetaInfo* meta)
{
    std::int32_t frames = 1;
    list->getValue(TagNumberOfFrames, frames, 0);
    if (frames <= 1 || !list->getElem(DC_TAG_PIXEL_DATA))
        return false;
    // A value that holds Number of Frames frames is whole; one that holds fewer carries the first frame only, and
    // the others follow as objects of their own.
    bool holdsItsFrames = false;
    try
    {
        dcm_pixdata_t whole(meta, list);
        whole.parseFile(false);
        whole._throw();
        holdsItsFrames = whole.getFrameCount() > 1;
    }
    catch (const kovaexception_t&)
    {
    }
    if (holdsItsFrames)
        return false;
    const std::string inFile = " of Fuji Synapsis file " + path;
    dcm_pixdata_t first(meta, list);
    first.setNumberOfFrames(1);
    first.parseFile(false);
    first._throw();
    const FrameShape shape = OneFrameShape(first, "the first frame object" + inFile);

    dcm_pixdata_t gathered(NewPixelFilePath(workingFolder), first.getTransferSyntax());
    auto frame = first.getFrame(0);
    gathered.addFrame(*frame);
    // Every frame object the header announces is taken, fitting or not, so that none of them is read as an image
    // of its own afterwards; one that does not fit fails the whole object.
    int taken = 1;
    std::string misfit;
    std::vector<char> bytes;
    while (taken < frames && reader.moreObjects && reader.NextSynapsisObject(bytes))
    {
        if (bytes.empty())
            continue;
        ++taken;
        const std::string what = str(boost::format("frame %1% of %2%") % taken % frames) + inFile;
        DcElemList frameList;
        OwnedMetaInfo frameMeta; // freed also when the frame does not parse
        try
        {
            if (!ParseDicom(bytes.data(), bytes.size(), &frameList, &frameMeta.meta))
                KOVA_THROW("failed to parse dicom frame file from Fuji Synapsis file " + path);
            dcm_pixdata_t source(&frameMeta.meta, &frameList);
            source.parseFile(false);
            source._throw();
            const FrameShape frameShape = OneFrameShape(source, what);
            if (!(frameShape == shape))
                KOVA_THROW(what + " is " + frameShape.Text() + "; the first frame is " + shape.Text());
            if (misfit.empty())
                gathered.addFrame(*source.getFrame(0));
        }
        catch (const kovaexception_t& failure)
        {
            if (misfit.empty())
                misfit = failure.what();
        }
    }
    if (!misfit.empty())
        KOVA_THROW("failed to gather the frames of Fuji Synapsis file " + path + ": " + misfit);
    if (taken < frames)
        KOVA_THROW(str(boost::format("Fuji Synapsis file %1%: %2% of %3% frames found") % path % taken % frames));
    gathered.imageInfo = first.imageInfo;
    gathered.add(list, meta);
    return true;
}

} // namespace brelam::kova
