#pragma once
// The objects of a Fuji Synapsis export file: Part 10 files written one after another, each starting with its
// 128-byte preamble of zeros and "DICM". A multi-frame image may arrive as one object with the first frame
// followed by one object per further frame; GatherSynapsisFrames joins those into the first object.
//
//   SynapsisReader reader(path);
//   std::vector<char> bytes;
//   while (reader.NextSynapsisObject(bytes)) { ParseDicom(bytes...); ... }   // reader.moreObjects: one follows

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"

namespace brelam::kova
{

class SynapsisReader
{
public:
    // Opens the file; an unreadable file yields no object.
    explicit SynapsisReader(const std::string& path);
    // Reads a stream opened in binary mode.
    explicit SynapsisReader(std::unique_ptr<std::istream> stream);

    // The bytes of the next object; false when there is none. Throws "failed extracting dicom from synapsis file"
    // when the bytes cannot be read, and when an object is larger than the kit's file size cap.
    bool NextSynapsisObject(std::vector<char>& bytes);
    // Set when NextSynapsisObject found another object after the one it returned.
    bool moreObjects = false;

    // The offset just past the first pattern at or after the stream's position (the stream left there), or -1.
    static std::int64_t FindInStream(std::istream& stream, const std::string& pattern);

private:
    void extractfileSynapsis(std::int64_t start, std::int64_t end, std::vector<char>& bytes);

    std::unique_ptr<std::istream> m_stream;
    std::int64_t m_pos = 0;
    std::int64_t m_size = 0;
    std::string m_pattern;
};

// When the object says Number of Frames > 1 and holds one frame (native, or one encapsulated fragment), reads the
// following objects as its further frames and writes the joined pixel data into it; false when it holds its frames
// itself. Throws when fewer frames than Number of Frames arrive, or when a frame object does not parse or differs
// from the first in size, bits, samples, transfer syntax or length (the frame objects announced are taken all the
// same, so that none of them is read as an image of its own).
bool GatherSynapsisFrames(SynapsisReader& reader, const std::string& path, const std::string& workingFolder,
                          DcElemList* list, DcDirMetaInfo* meta);

} // namespace brelam::kova
