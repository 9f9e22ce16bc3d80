/*
 * Sends one request to the image server over a TCP connection of its own and turns the reply into
 * an int. The StoreImage functions check the identifiers and hand over to CStoreImage, which puts
 * the store head in front of the image and creates a CKovaImageServerClient whose constructor runs
 * the whole exchange. Execute checks the request, SendCommand connects and writes it, and
 * DispatchReply reads the first word of the reply and decides by command whether it is a result, a
 * length, a count or a progress value. Objects and progress values go to the receiver functor.
 * Exceptions raised while sending or reading are logged and end in a result code, whose meaning
 * depends on the command.
 */
#include "common/archive/ImageServerClient.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "common/archive/KovaXferFraming.h"
#include "common/network/NetworkSettings.h"

namespace brelam::kova
{

namespace
{

constexpr std::uint64_t StoreHeadLength = StoreRequest::HeadLength;

// Gives the reply handlers the client's socket as their source, with a time limit on each read. It
// holds a reference, so it must not outlive the socket; ReplyAndDispatch keeps it on the stack for
// one reply. What the socket raises passes through to the handlers' catch blocks.
class SocketReplyReader : public ImageServerReplyReader
{
public:
    explicit SocketReplyReader(CBlockingSocket& socket) : m_socket(socket) {}
    void Read(void* buffer, std::uint64_t n) override { m_socket._Read(buffer, n, SocketTimeoutSeconds); }

private:
    CBlockingSocket& m_socket;
};

std::uint32_t ReadU32(ImageServerReplyReader& reader)
{
    std::uint8_t bytes[4];
    reader.Read(bytes, 4);
    return kovaxfer::GetU32(bytes);
}

// The head of a store payload: u32 269 + n, u32 overwrite, the object's record.
kovaxfer::bytes_t StoreHead(const KovaObject& object, std::uint64_t imageLength, bool overwrite)
{
    kovaxfer::bytes_t head;
    // This field counts the record and the image but not the two leading words, so it is 8 less
    // than the payload length in the request header. For an image of 1000 bytes it is 1269, while
    // the header announces 1277.
    kovaxfer::PutU32(head, static_cast<std::uint32_t>(KovaObjectWireSize + imageLength));
    kovaxfer::PutU32(head, overwrite ? 1 : 0);
    const auto record = object.wireBytes();
    head.insert(head.end(), record.begin(), record.end());
    return head;
}

// The request header: marker, version byte, command, u32 payload length.
kovaxfer::bytes_t RequestHeader(std::uint8_t command, std::uint64_t payloadLength)
{
    kovaxfer::bytes_t header = {0x08, 0x06, 0x04, 0x02, 0x01, command};
    // The cast drops the high bits without notice, so the length must already be known to fit.
    // SendCommand refuses anything above 0xFFFFFFFF before it calls this.
    kovaxfer::PutU32(header, static_cast<std::uint32_t>(payloadLength));
    return header;
}

// Lengths travel as 32-bit values: a larger image would be announced wrapped around.
bool FitsTheProtocol(std::uint64_t imageLength)
{
    // The largest image is 4294967295 - 277 = 4294967018 bytes, which makes the payload length
    // exactly 0xFFFFFFFF. One byte more would be announced as a payload of 0. Subtracting on the
    // right keeps the comparison itself from overflowing.
    if (imageLength <= 0xFFFFFFFFull - StoreHeadLength)
        return true;
    LogMessage("ERROR: image of %llu bytes is too large for the image server",
               static_cast<unsigned long long>(imageLength));
    return false;
}

} // namespace

// Makes room for both heads and the image in one block and returns where the image starts, 287
// bytes in. For 1000 bytes it needs 1287. A block that is large enough is used again with its old
// contents; a larger need replaces it, which invalidates pointers handed out before and loses the
// bytes they pointed to.
unsigned char* StoreRequest::Image(std::uint64_t length)
{
    const std::uint64_t needed = RequestHeaderLength + HeadLength + length;
    if (needed > m_capacity)
    {
        m_bytes.reset();                          // the old bytes are not needed: never hold both
        m_bytes.reset(new unsigned char[needed]); // not cleared: the encoder writes every byte it sends
        m_capacity = needed;
    }
    return m_bytes.get() + RequestHeaderLength + HeadLength;
}

void StoreRequest::Trim()
{
    // Capacity is what counts here, not the size of the last image: a block made for exactly 16
    // MiB stays, one byte more is released. Afterwards pointers into the block are invalid, and
    // Image must be called again before the next send.
    if (m_capacity > RequestHeaderLength + HeadLength + KeptBytes)
    {
        m_bytes.reset();
        m_capacity = 0;
    }
}

// The empty path is what tells SendCommand that the whole payload is in memory.
CKovaImageServerClient::CKovaImageServerClient(const std::string& host, int port, std::uint8_t command,
                                               const void* payload, std::uint64_t payloadLength,
                                               CKovaObjectReceiveFunctor<int>* receiver, bool run, int* result)
    : CKovaImageServerClient(host, port, command, payload, payloadLength, std::string(), 0, receiver, run, result)
{
}

// Takes the payload pointer at construction, so Image must have been called before, and must not
// replace the block until Execute is done. The base form is told not to run because m_request is
// not set yet: running there would send header and payload in separate writes.
CKovaImageServerClient::CKovaImageServerClient(const std::string& host, int port, std::uint8_t command,
                                               StoreRequest& request, std::uint64_t payloadLength,
                                               CKovaObjectReceiveFunctor<int>* receiver, bool run, int* result)
    : CKovaImageServerClient(host, port, command, request.Payload(), payloadLength, std::string(), 0, receiver, false,
                             nullptr)
{
    m_request = &request;
    if (run)
    {
        const int outcome = Execute();
        if (result)
            *result = outcome;
    }
}

// The constructor the other two end in. The payload is kept as a pointer, not copied, so it must
// stay alive until Execute returns. With run set, that happens inside the constructor and the
// outcome goes to result; without it, result is left untouched and the caller can still set object
// or maxObjectBytes before calling Execute.
CKovaImageServerClient::CKovaImageServerClient(const std::string& host, int port, std::uint8_t command,
                                               const void* payload, std::uint64_t payloadLength,
                                               const std::string& filePath, std::uint64_t fileLength,
                                               CKovaObjectReceiveFunctor<int>* receiver, bool run, int* result)
    : maxObjectBytes(TheNetworkSettings().imageServerMaxObjectBytes), m_command(command), m_payload(payload),
      m_payloadLength(payloadLength), m_filePath(filePath), m_fileLength(fileLength), m_host(host), m_port(port),
      m_receiver(receiver)
{
    if (run)
    {
        const int outcome = Execute();
        if (result)
            *result = outcome;
    }
}

int CKovaImageServerClient::Execute()
{
    // Command 0 needs no argument. The others need a valid object or a payload that is not empty,
    // and for command 255 the object does not count, so it needs the payload.
    const bool acceptable = m_command == 0 || (object.isValid() && m_command != 255) || m_payloadLength != 0;
    if (!acceptable)
    {
        LogMessage("ERROR: Wrong Command, Argument Pair [CKovaImageServerClient]\n[%x][%s]", m_command,
                   object.storagePath().c_str());
        return -1;
    }
    if (SendCommand() == 1)
        return ReplyAndDispatch();
    LogMessage("ERROR: Error Sending Command");
    return -1;
}

// Returns 1 once the whole request is written and 0 for an abort, a changed file or an exception,
// which Execute turns into -1. The checks on length and file come before the connection is made,
// so a request refused there sends nothing.
int CKovaImageServerClient::SendCommand()
{
    if (abort)
        return 0;
    try
    {
        const void* payload = nullptr;
        std::uint64_t length = 0;
        // Declared out here because payload may point into it until the last write.
        const auto record = object.wireBytes();
        bool withFile = false;
        if (m_command != 0)
        {
            // A valid object takes precedence over the payload and also over the file, since
            // withFile then stays false. For command 0 neither is used and the request is a bare
            // header of 10 bytes.
            if (object.isValid())
            {
                payload = record.data();
                length = record.size();
            }
            else
            {
                payload = m_payload;
                length = m_payloadLength;
                withFile = !m_filePath.empty();
            }
        }
        // Covers payloads that did not come through FitsTheProtocol, since this class can be used
        // directly with any command.
        if (length > 0xFFFFFFFFull)
            KOVA_THROW("request too large for the image server");
        // In the file form the payload in memory is the head, built for a file of m_fileLength bytes: a file that
        // changed size since would be sent with a head that announces other lengths.
        if (withFile && (m_fileLength > length || std::filesystem::file_size(m_filePath) != m_fileLength))
        {
            LogMessage("ERROR: the file changed size before sending [%s]", m_filePath.c_str());
            return 0;
        }

        const CSockAddr address = CBlockingSocket::GetHostByName(m_host.c_str(), static_cast<std::uint16_t>(m_port));
        m_socket.Create(SOCK_STREAM);
        m_socket.Connect(address);
        const kovaxfer::bytes_t header = RequestHeader(m_command, length);
        // The pointer comparison makes sure the payload chosen above is the one in the request's
        // block. When a valid object replaced it, the record lies elsewhere and has to go out by
        // the two writes below.
        if (m_request && payload == m_payload)
        {
            // Header and payload in one write: no small segment waits on the peer's acknowledgement.
            std::memcpy(m_request->Request(), header.data(), header.size());
            // SendRequest has filled in the store head and the image is in place, so with the 10
            // header bytes the block is complete. An image of 1000 bytes goes out as 10 + 1277 =
            // 1287 bytes.
            m_socket.Write(m_request->Request(), header.size() + length, SocketTimeoutSeconds);
            return 1;
        }
        m_socket.Write(header.data(), header.size(), SocketTimeoutSeconds);
        if (length != 0)
        {
            if (withFile)
            {
                // length counts the file too, but the memory behind payload holds just the head:
                // for a store request that is 277 bytes. Writing length bytes from it would read
                // past its end.
                m_socket.Write(payload, length - m_fileLength, SocketTimeoutSeconds);
                // No head here: a file that changed size since is refused instead of sending other bytes.
                if (m_socket.SendFile(m_filePath, nullptr, static_cast<std::int64_t>(m_fileLength), false) != 1)
                    return 0;
            }
            else
                m_socket.Write(payload, length, SocketTimeoutSeconds);
        }
        return 1;
    }
    catch (const CBlockingSocketException& e)
    {
        LogMessage("ERROR: CBlockingSocketException : %s", e.what());
    }
    catch (...)
    {
        LogCurrentException();
    }
    return 0;
}

int CKovaImageServerClient::ReplyAndDispatch()
{
    if (abort)
        return -1;
    SocketReplyReader reader(m_socket);
    return DispatchReply(reader);
}

// Checks the announced length against the limit before allocating, so that the server's number
// alone cannot claim an arbitrary amount of memory. A length equal to the limit is accepted; one
// above it raises before any byte of the object is read.
std::vector<unsigned char> CKovaImageServerClient::ReadObject(ImageServerReplyReader& reader, std::uint32_t length)
{
    if (length > maxObjectBytes)
        KOVA_THROW(boost::format("the image server announced %u bytes, more than the limit of %llu") % length %
                   static_cast<unsigned long long>(maxObjectBytes));
    std::vector<unsigned char> bytes(length);
    if (length != 0) // an empty object has no bytes to read, and no buffer to read them into
        reader.Read(bytes.data(), length);
    return bytes;
}

// Reads announced objects, each a u32 length and its bytes, and passes them to the receiver one by
// one. The result is 1 when all were accepted, which includes an announced count of 0, and
// otherwise -1. If the receiver refuses the second of three, the third is not read, and the first
// stays delivered. Exceptions are caught here, so they too end in -1.
int CKovaImageServerClient::ReadObjects(ImageServerReplyReader& reader, std::uint32_t announced,
                                        bool logMissingReceiver, bool forcedExitRaises)
{
    if (!m_receiver)
    {
        if (logMissingReceiver)
            LogMessage("ERROR: No Functor");
        return -1;
    }
    m_announcedObjects = announced;
    std::uint32_t accepted = 0;
    try
    {
        for (std::uint32_t index = 0; index < announced; ++index)
        {
            // With forcedExitRaises unset, abort is not looked at between objects; the receiver
            // can still stop the loop by returning 0.
            if (forcedExitRaises && abort)
                KOVA_THROW("Exit Forced");
            const std::uint32_t size = ReadU32(reader);
            const auto bytes = ReadObject(reader, size);
            // The client pointer marks this call as an object; progress values come with a null
            // one. For an empty object the length is 0 and the data pointer must not be read.
            if (!m_receiver->receive(this, bytes.data(), size))
                break;
            ++accepted;
        }
    }
    catch (const CBlockingSocketException& e)
    {
        LogMessage("ERROR: CBlockingSocketException : %s", e.what());
    }
    catch (...)
    {
        LogCurrentException();
    }
    if (accepted == announced)
        return 1;
    if (forcedExitRaises)
        LogMessage("ERROR: Received %d of %d KovaObjects", static_cast<int>(accepted), static_cast<int>(announced));
    return -1;
}

// Follows a long operation by the values the server sends, starting with the word DispatchReply
// has already read. Values from 0 to 99 mean that another one follows; any other ends the loop and
// is the result. For 0, 40, 100 the receiver is called three times and 100 is returned. If reading
// fails after 40, the result is 40, so a value from 0 to 99 does not mean completion.
int CKovaImageServerClient::ProgressLoop(ImageServerReplyReader& reader, std::uint32_t first)
{
    // Read as signed so that a failure code ends the loop: 0xFFFFFFFF becomes -1.
    auto value = static_cast<std::int32_t>(first);
    // Without a receiver the operation is not followed: the first value is returned at once, even
    // when it is below 100.
    if (!m_receiver)
        return value;
    m_receiver->receive(nullptr, nullptr, value);
    try
    {
        while (value >= 0 && value <= 99)
        {
            // The receiver's return value is ignored in this loop, so setting abort is the way to
            // leave it early.
            if (abort)
                return -1;
            value = static_cast<std::int32_t>(ReadU32(reader));
            m_receiver->receive(nullptr, nullptr, value);
            if (m_command == 0x90)
                LogMessage("DEBUG::RebuildIndexProgress - %d", value);
            else if (m_command == 0x70 || m_command == 0x80 || m_command == 0x92)
                LogMessage("DEBUG::RenamePID - %d", value);
        }
    }
    catch (const CBlockingSocketException& e)
    {
        LogMessage("ERROR: CBlockingSocketException : %s", e.what());
    }
    catch (...)
    {
        LogCurrentException();
    }
    return value;
}

// The receiver must not be null; DispatchReply checks that before calling. Its answer is ignored,
// and the result is 1 once the bytes have arrived.
int CKovaImageServerClient::ReadBytesToReceiver(ImageServerReplyReader& reader, std::uint32_t length)
{
    const auto bytes = ReadObject(reader, length);
    m_receiver->receive(this, bytes.data(), length);
    return 1;
}

// Unlike command 0x10, a missing receiver is not logged here, and a count of 0 gives 1.
int CKovaImageServerClient::HandleReplyToDumbLoad(ImageServerReplyReader& reader, std::uint32_t announced)
{
    return ReadObjects(reader, announced, false, false);
}

int CKovaImageServerClient::HandleReplyToModiftDicomDetails(ImageServerReplyReader& reader, std::uint32_t first)
{
    return ProgressLoop(reader, first);
}

int CKovaImageServerClient::HandleReplyToDeleteImage(ImageServerReplyReader& reader, std::uint32_t first)
{
    return ProgressLoop(reader, first);
}

int CKovaImageServerClient::HandleReplyToRenamePID(ImageServerReplyReader& reader, std::uint32_t first)
{
    return ProgressLoop(reader, first);
}

int CKovaImageServerClient::HandleReplyToRebuildIndex(ImageServerReplyReader& reader, std::uint32_t first)
{
    return ProgressLoop(reader, first);
}

int CKovaImageServerClient::HandleReplyToXferObject(ImageServerReplyReader& reader, std::uint32_t first)
{
    return ProgressLoop(reader, first);
}

// Here abort is checked before each object, and an incomplete transfer is logged with the number
// received.
int CKovaImageServerClient::HandleReplyToGetJ2k(ImageServerReplyReader& reader, std::uint32_t announced)
{
    return ReadObjects(reader, announced, true, true);
}

// The first word of the reply has been consumed by DispatchReply and is not used; the object
// follows with a length of its own. Success is 0 here, not 1 as for the other commands that carry
// objects.
int CKovaImageServerClient::HandleReplyToGetDicomJ2k(ImageServerReplyReader& reader)
{
    if (!m_receiver)
    {
        LogMessage("ERROR: No Functor");
        return -1;
    }
    const std::uint32_t size = ReadU32(reader);
    const auto bytes = ReadObject(reader, size);
    return m_receiver->receive(this, bytes.data(), size) ? 0 : -1;
}

// Reads the first word and interprets it by command, so callers have to know which results their
// command can give. Errors in ReadObjects and ProgressLoop are handled there; what is raised
// elsewhere, such as a lost connection at the first word or an object above the limit, is caught
// here and gives -1.
int CKovaImageServerClient::DispatchReply(ImageServerReplyReader& reader)
{
    if (abort)
        return -1;
    try
    {
        const std::uint32_t reply = ReadU32(reader);
        if (abort)
            return -1;
        switch (m_command)
        {
        case 0x00:
        {
            // The word is a length, and the first byte after it is the answer: a single byte 01
            // gives 1, while another value or an empty reply gives -1.
            const auto bytes = ReadObject(reader, reply);
            return !bytes.empty() && bytes[0] == 1 ? 1 : -1;
        }
        case 0x10:
            if (!m_receiver)
            {
                LogMessage("ERROR: No Functor");
                return -1;
            }
            // Needed before ReadObjects, which would report a count of 0 as success. The caller
            // can tell 0, nothing found, from -1, a failed exchange.
            if (reply == 0)
            {
                LogMessage("ERROR: No Image Returned [%s]", object.storagePath().c_str());
                return 0;
            }
            return ReadObjects(reader, reply, true, false);
        case 0x11:
            return HandleReplyToDumbLoad(reader, reply);
        case 0x20:
        case 0x21:
            // The word is the server's result itself, with nothing after it to read. The signed
            // cast lets 0xFFFFFFFF come out as -1.
            return static_cast<std::int32_t>(reply);
        case 0x31:
            return HandleReplyToModiftDicomDetails(reader, reply);
        case 0x50:
            return HandleReplyToDeleteImage(reader, reply);
        case 0x70:
        case 0x80:
            return HandleReplyToRenamePID(reader, reply);
        case 0x90:
            return HandleReplyToRebuildIndex(reader, reply);
        case 0x92:
            return HandleReplyToXferObject(reader, reply);
        case 0x32:
        case 0x34:
            return HandleReplyToGetJ2k(reader, reply);
        case 0x33:
            return HandleReplyToGetDicomJ2k(reader);
        case 0x41:
        case 0x91:
        {
            if (!m_receiver)
                return -1;
            const auto bytes = ReadObject(reader, reply);
            LogMessage(m_command == 0x91 ? "INFO: Expected %u bytes received %u from imageServer"
                                         : "Expected %u bytes received %u from imageServer",
                       reply, static_cast<unsigned>(bytes.size()));
            m_receiver->receive(this, bytes.data(), reply);
            return 1;
        }
        case 0x42:
        case 0x81:
            if (m_command == 0x42 && !m_receiver)
                return -1;
            // The word is the length of the value that follows, and these commands carry one of
            // exactly 4 bytes.
            if (reply != 4)
            {
                LogMessage("ERROR: Invalid data received from imageserver");
                return -1;
            }
            if (m_command == 0x81)
            {
                // The value is read to confirm that it arrived and is then dropped, which is why
                // 0x81 needs no receiver.
                ReadObject(reader, 4);
                return 1;
            }
            return ReadBytesToReceiver(reader, 4);
        case 0x43:
            return m_receiver ? ReadBytesToReceiver(reader, reply) : -1;
        default: // 0x12, 0x30, 0x40, 0x60 and unknown commands carry no reply the client uses
            return -1;
        }
    }
    catch (const CBlockingSocketException& e)
    {
        LogMessage("ERROR: CBlockingSocketException [ReplyAndDispatch]: %s", e.what());
    }
    catch (...)
    {
        LogCurrentException();
    }
    return -1;
}

// Copies the image into a request of its own, so image and copy are in memory together during the
// send. A caller that can encode straight into a StoreRequest avoids this by using SendRequest.
int CStoreImage::SendImage(const KovaObject& object, const void* image, std::uint64_t length, const std::string& host,
                           int port, bool overwrite)
{
    int result = -5;
    try
    {
        if (!FitsTheProtocol(length))
            return -1;
        StoreRequest request;
        // With no bytes to copy, image may be null, and memcpy must not be given a null pointer.
        // Image(0) is still needed, as SendRequest requires room for the two heads.
        if (length != 0)
            std::memcpy(request.Image(length), image, length);
        else
            request.Image(0);
        return SendRequest(object, request, length, host, port, overwrite);
    }
    catch (...)
    {
        LogCurrentException();
    }
    return result;
}

// Expects the image to be already written where request.Image(length) pointed. It fills in the
// store head before it, and SendCommand adds the request header; the image bytes stay as they are.
int CStoreImage::SendRequest(const KovaObject& object, StoreRequest& request, std::uint64_t length,
                             const std::string& host, int port, bool overwrite)
{
    // Stays -5 when something is raised before the client has stored its outcome.
    int result = -5;
    try
    {
        if (!FitsTheProtocol(length))
            return -1;
        // Catches a request for which Image was not called, was called for less, or which was
        // trimmed since. For 1000 bytes the block must hold at least 1287, otherwise the writes
        // below would run past its end.
        if (request.Capacity() < StoreRequest::RequestHeaderLength + StoreHeadLength + length)
            KOVA_THROW("the store request has no room for the image");
        const kovaxfer::bytes_t head = StoreHead(object, length, overwrite);
        std::memcpy(request.Payload(), head.data(), head.size());
        // The constructor runs the exchange and writes to result before it returns, so the client
        // is not needed afterwards.
        CKovaImageServerClient client(host, port, CKovaImageServerClient::CommandStore, request,
                                      StoreHeadLength + length, this, true, &result);
    }
    catch (...)
    {
        LogCurrentException();
    }
    return result;
}

// The image is not loaded here; the head is built from the file's size and SendCommand streams the
// file after it. A file whose size cannot be read raises and gives -5.
int CStoreImage::SendImageFile(const KovaObject& object, const std::string& path, const std::string& host, int port,
                               bool overwrite)
{
    int result = -5;
    try
    {
        const std::uint64_t length = std::filesystem::file_size(path);
        // An empty file is refused, whereas SendImage sends an image of length 0 on to the server.
        if (length == 0)
            return -6;
        if (!FitsTheProtocol(length))
            return -1;
        const kovaxfer::bytes_t head = StoreHead(object, length, overwrite);
        // The payload length includes the file although head holds only its own 277 bytes; passing
        // the file length as well lets SendCommand tell the two apart. head stays alive long
        // enough because the exchange ends within the constructor.
        CKovaImageServerClient client(host, port, CKovaImageServerClient::CommandStore, head.data(),
                                      head.size() + length, path, length, this, true, &result);
    }
    catch (...)
    {
        LogCurrentException();
    }
    return result;
}

namespace ImageServerProxy
{

// Stops at the first identifier that is null or empty and ignores those after it: a patient and a
// series without a study give 1, not 3.
int DetermineType(const char* patientId, const char* studyUid, const char* seriesUid, const char* sopInstanceUid)
{
    auto present = [](const char* text) { return text && *text; };
    if (!present(patientId))
    {
        LogMessage("ImageServerProxy - DetermineType() - No PatientID");
        return 0;
    }
    if (!present(studyUid))
        return 1;
    if (!present(seriesUid))
        return 2;
    if (!present(sopInstanceUid))
        return 3;
    return 4;
}

} // namespace ImageServerProxy

namespace
{

// Storing needs all four identifiers, so any gap refuses the call before a connection is made.
bool IsImage(const char* patientId, const char* studyUid, const char* seriesUid, const char* sopInstanceUid)
{
    if (ImageServerProxy::DetermineType(patientId, studyUid, seriesUid, sopInstanceUid) == 4)
        return true;
    LogMessage("ERROR: ::StoreImage Invalid KovaObject passed. Only Image Objects are valid.");
    return false;
}

} // namespace

int StoreImage(const char* patientId, const char* studyUid, const char* seriesUid, const char* sopInstanceUid,
               const void* image, std::uint64_t length, const std::string& host, int port, bool overwrite)
{
    if (!IsImage(patientId, studyUid, seriesUid, sopInstanceUid))
        return -1;
    CStoreImage store;
    // The 4 is the image type, the same value DetermineType has just returned for these
    // identifiers.
    return store.SendImage(KovaObject(4, patientId, studyUid, seriesUid, sopInstanceUid), image, length, host, port,
                           overwrite);
}

// The request must hold an image of length bytes, written through request.Image. It remains the
// caller's and can be filled again for the next object.
int StoreImage(const char* patientId, const char* studyUid, const char* seriesUid, const char* sopInstanceUid,
               StoreRequest& request, std::uint64_t length, const std::string& host, int port, bool overwrite)
{
    if (!IsImage(patientId, studyUid, seriesUid, sopInstanceUid))
        return -1;
    CStoreImage store;
    return store.SendRequest(KovaObject(4, patientId, studyUid, seriesUid, sopInstanceUid), request, length, host, port,
                             overwrite);
}

// Takes the length from the file itself, so an unreadable file shows up as -5 and an empty one as
// -6.
int StoreImage(const char* patientId, const char* studyUid, const char* seriesUid, const char* sopInstanceUid,
               const std::string& path, const std::string& host, int port, bool overwrite)
{
    if (!IsImage(patientId, studyUid, seriesUid, sopInstanceUid))
        return -1;
    CStoreImage store;
    return store.SendImageFile(KovaObject(4, patientId, studyUid, seriesUid, sopInstanceUid), path, host, port,
                               overwrite);
}

} // namespace brelam::kova
