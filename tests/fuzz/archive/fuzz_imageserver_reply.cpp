// Feeds bytes to the image-server client's reply handling as if the server had sent them: the first byte picks
// the command, the second whether the receiver accepts, the rest is the reply. Announced objects are capped at
// 64 KiB so that a size field cannot make the harness allocate gigabytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/archive/ImageServerClient.h"

namespace
{

using namespace brelam::kova;

class BufferReader : public ImageServerReplyReader
{
public:
    BufferReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    void Read(void* buffer, std::uint64_t n) override
    {
        if (n > m_size - m_position)
            throw CBlockingSocketException("Receive: Connection Closed", 0);
        if (n != 0)
            std::memcpy(buffer, m_data + m_position, static_cast<std::size_t>(n));
        m_position += static_cast<std::size_t>(n);
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

struct Receiver : CKovaObjectReceiveFunctor<int>
{
    int receive(CKovaImageServerClient*, const void* data, std::int64_t length) override
    {
        if (data && length > 0)
            checksum += static_cast<const std::uint8_t*>(data)[length - 1]; // touch the last byte
        return accept;
    }
    int accept = 1;
    unsigned checksum = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    Receiver receiver;
    receiver.accept = data[1] & 1;
    CKovaImageServerClient client("127.0.0.1", 1, data[0], nullptr, 0, (data[1] & 2) ? nullptr : &receiver, false,
                                  nullptr);
    client.maxObjectBytes = 64 * 1024;
    BufferReader reader(data + 2, size - 2);
    client.DispatchReply(reader);
    return 0;
}
