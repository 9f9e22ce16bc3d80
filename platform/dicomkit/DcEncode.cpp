// Encoding of lists and single elements into buffers and streams (the frame and getFramedLength calls).
#include <ostream>

#include "platform/dicomkit/DcElemList.h"
#include "platform/dicomkit/DcWriter.h"

std::uint64_t DcElemList::getFramedLength(DICT_UID ts) const
{
    // A deflated syntax is measured as explicit VR little endian, the form before compression.
    return DcWriter::listLength(*this, dcSyntaxOf(ts).deflated ? UID_TS_EXPLICIT_LE : ts);
}

int DcElemList::frame(void* buf, std::uint64_t size, DICT_UID ts, std::uint64_t* written) const
{
    if (!buf)
        return DC_ERR_WRITE;
    DcBufferSink sink(buf, size);
    const int result = DcWriter::encodeDataSet(*this, ts, sink);
    // Set even when encoding fails, so the result and not the count tells whether buf holds the
    // whole data set. A null buf returns earlier and leaves written untouched.
    if (written)
        *written = sink.written();
    return result;
}

int DcElemList::frame(std::vector<std::uint8_t>& out, DICT_UID ts) const
{
    out.clear();
    // For a deflated syntax this reserves the uncompressed length, not the final size.
    out.reserve(std::size_t(getFramedLength(ts)));
    DcVectorSink sink(out);
    return DcWriter::encodeDataSet(*this, ts, sink);
}

int DcElemList::frame(std::ostream& out, DICT_UID ts) const
{
    DcStreamSink sink(out);
    return DcWriter::encodeDataSet(*this, ts, sink);
}

std::uint64_t DcElem::getFramedLength(DICT_UID ts) const
{
    return DcWriter::elementLength(*this, dcSyntaxOf(ts).deflated ? UID_TS_EXPLICIT_LE : ts);
}

int DcElem::frame(void* buf, std::uint64_t size, DICT_UID ts, std::uint64_t* written) const
{
    if (!buf)
        return DC_ERR_WRITE;
    DcBufferSink sink(buf, size);
    // A single element is not deflated: such a syntax gives plain explicit VR little endian bytes,
    // matching the length DcElem::getFramedLength() reports.
    DcWriter writer(sink, dcSyntaxOf(ts).deflated ? UID_TS_EXPLICIT_LE : ts);
    const int result = writer.writeElement(*this);
    if (written)
        *written = sink.written();
    return result;
}
