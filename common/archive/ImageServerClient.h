#pragma once
// The client side of the image server's request/reply protocol over plain TCP: one request and its reply per
// connection (integers little-endian).
//
//   request: 08 06 04 02 | 01 | command | u32 L | L payload bytes          reply: u32 R | what the command says
//   store (0x20) payload: u32 269+n | u32 overwrite | KovaObject record[269] | n bytes of the Part 10 image
//
//   int stored = StoreImage("P1", "1.2", "1.2.3", "1.2.3.4", bytes, n, "archive1", 33334, false);
//   if (stored < 1) ... not stored (the caller rolls its registration back)

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/archive/KovaObject.h"
#include "common/network/BlockSock.h"

namespace brelam::kova
{

class CKovaImageServerClient;

// A store request laid out as it goes on the wire (request header, store head, image), so that an image is
// encoded once, in place, and sent in one write. Meant to live across objects: its memory is used again, and kept
// only up to KeptBytes between objects.
//
//   StoreRequest request;
//   unsigned char* image = request.Image(n);           // room for n bytes; not cleared: write every one of them
//   int stored = StoreImage("P1", "1.2", "1.2.3", "1.2.3.4", request, n, "archive1", 33334, false);
class StoreRequest
{
public:
    static constexpr std::uint64_t RequestHeaderLength = 10;
    static constexpr std::uint64_t HeadLength = 8 + KovaObjectWireSize; // 277
    static constexpr std::uint64_t KeptBytes = 16ull << 20;             // beyond the heads

    unsigned char* Image(std::uint64_t length);
    // The memory of an image larger than KeptBytes goes back once it is sent.
    void Trim();

    unsigned char* Request() { return m_bytes.get(); }
    unsigned char* Payload() { return m_bytes.get() + RequestHeaderLength; }
    std::uint64_t Capacity() const { return m_capacity; }

private:
    std::unique_ptr<unsigned char[]> m_bytes;
    std::uint64_t m_capacity = 0;
};

// Receives the objects and progress values of a reply: (client, data, length) for an object, (null, null,
// value) for a progress value. Non-zero accepts and goes on.
template <typename T> class CKovaObjectReceiveFunctor
{
public:
    virtual ~CKovaObjectReceiveFunctor() = default;
    virtual T receive(CKovaImageServerClient* client, const void* data, std::int64_t lengthOrProgress) = 0;
};

// Where a reply's bytes come from: the socket, or (for tests and fuzzing) a buffer. Read gives exactly n bytes
// or raises CBlockingSocketException.
class ImageServerReplyReader
{
public:
    virtual ~ImageServerReplyReader() = default;
    virtual void Read(void* buffer, std::uint64_t n) = 0;
};

class CKovaImageServerClient
{
public:
    static constexpr std::uint8_t CommandStore = 0x20;

    CKovaImageServerClient(const std::string& host, int port, std::uint8_t command, const void* payload,
                           std::uint64_t payloadLength, CKovaObjectReceiveFunctor<int>* receiver, bool run,
                           int* result);
    // The payload of a StoreRequest: its request header is written in place and the request goes in one write.
    CKovaImageServerClient(const std::string& host, int port, std::uint8_t command, StoreRequest& request,
                           std::uint64_t payloadLength, CKovaObjectReceiveFunctor<int>* receiver, bool run,
                           int* result);
    // The payload is the head of the request, payloadLength - fileLength bytes; the file's bytes follow it on the
    // wire. A file whose size is no longer fileLength (the size the head announces) is refused before connecting.
    CKovaImageServerClient(const std::string& host, int port, std::uint8_t command, const void* payload,
                           std::uint64_t payloadLength, const std::string& filePath, std::uint64_t fileLength,
                           CKovaObjectReceiveFunctor<int>* receiver, bool run, int* result);
    virtual ~CKovaImageServerClient() = default;
    CKovaImageServerClient(const CKovaImageServerClient&) = delete;
    CKovaImageServerClient& operator=(const CKovaImageServerClient&) = delete;

    int Execute();
    int SendCommand();
    int ReplyAndDispatch();
    // The reply handling of the command, reading from reader.
    int DispatchReply(ImageServerReplyReader& reader);

    // The request's own object; a valid one is sent in place of the payload.
    KovaObject object;
    bool abort = false;
    // The largest object a reply may announce (the setting image_server_max_object_bytes).
    std::uint64_t maxObjectBytes;

private:
    // The reply handlers of the commands that carry objects or progress values (see DispatchReply).
    int HandleReplyToDumbLoad(ImageServerReplyReader& reader, std::uint32_t announced);       // 0x11
    int HandleReplyToModiftDicomDetails(ImageServerReplyReader& reader, std::uint32_t first); // 0x31
    int HandleReplyToDeleteImage(ImageServerReplyReader& reader, std::uint32_t first);        // 0x50
    int HandleReplyToRenamePID(ImageServerReplyReader& reader, std::uint32_t first);          // 0x70, 0x80
    int HandleReplyToRebuildIndex(ImageServerReplyReader& reader, std::uint32_t first);       // 0x90
    int HandleReplyToXferObject(ImageServerReplyReader& reader, std::uint32_t first);         // 0x92
    int HandleReplyToGetJ2k(ImageServerReplyReader& reader, std::uint32_t announced);         // 0x32, 0x34
    int HandleReplyToGetDicomJ2k(ImageServerReplyReader& reader);                             // 0x33

    int ReadObjects(ImageServerReplyReader& reader, std::uint32_t announced, bool logMissingReceiver,
                    bool forcedExitRaises);
    int ProgressLoop(ImageServerReplyReader& reader, std::uint32_t first);
    int ReadBytesToReceiver(ImageServerReplyReader& reader, std::uint32_t length);
    std::vector<unsigned char> ReadObject(ImageServerReplyReader& reader, std::uint32_t length);

    std::uint8_t m_command;
    const void* m_payload;
    std::uint64_t m_payloadLength;
    std::string m_filePath;
    std::uint64_t m_fileLength;
    StoreRequest* m_request = nullptr;
    CBlockingSocket m_socket;
    std::string m_host;
    int m_port;
    CKovaObjectReceiveFunctor<int>* m_receiver;
    std::uint32_t m_announcedObjects = 0;
};

// Accepts every object; the receiver of the store requests.
class CStoreImage : public CKovaObjectReceiveFunctor<int>
{
public:
    int receive(CKovaImageServerClient*, const void*, std::int64_t) override { return 1; }
    virtual const char* name() const { return "CStoreImage"; }

    // The server's store result (1 or more: stored), -1 when the exchange failed, -5 when it could not run.
    int SendImage(const KovaObject& object, const void* image, std::uint64_t length, const std::string& host, int port,
                  bool overwrite);
    // As SendImage with the image already in the request's image room.
    int SendRequest(const KovaObject& object, StoreRequest& request, std::uint64_t length, const std::string& host,
                    int port, bool overwrite);
    // As SendImage with the image in a file; -6 for an empty file.
    int SendImageFile(const KovaObject& object, const std::string& path, const std::string& host, int port,
                      bool overwrite);
};

namespace ImageServerProxy
{
// 0 no Patient ID, 1 patient, 2 study, 3 series, 4 image: how far the identifiers go without a gap.
int DetermineType(const char* patientId, const char* studyUid, const char* seriesUid, const char* sopInstanceUid);
} // namespace ImageServerProxy

int StoreImage(const char* patientId, const char* studyUid, const char* seriesUid, const char* sopInstanceUid,
               const void* image, std::uint64_t length, const std::string& host, int port, bool overwrite);
int StoreImage(const char* patientId, const char* studyUid, const char* seriesUid, const char* sopInstanceUid,
               StoreRequest& request, std::uint64_t length, const std::string& host, int port, bool overwrite);
int StoreImage(const char* patientId, const char* studyUid, const char* seriesUid, const char* sopInstanceUid,
               const std::string& path, const std::string& host, int port, bool overwrite);

} // namespace brelam::kova
