/*
 * Takes a limited number of bytes from a stream and then carries out one chosen ending, leaving
 * the close itself to the caller.
 */
#include "tests/peers/EndingPeer.h"

#include <algorithm>

#include <sys/socket.h>

namespace testpeers
{

std::uint64_t ReadThenEnd(PeerStream& stream, std::uint64_t count, PeerEnding ending)
{
    char buffer[16384];
    std::uint64_t read = 0;
    while (read < count)
    {
        // Capping the request at what is still wanted keeps ReadThenEnd from asking for more than
        // count bytes, even when more are waiting.
        const long got =
            stream.ReadSome(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, count - read)));
        if (got <= 0)
            break;
        read += static_cast<std::uint64_t>(got);
    }
    switch (ending)
    {
    case PeerEnding::CloseAtOnce:
        break;
    case PeerEnding::CloseNotifyThenClose:
        stream.CloseSend();
        break;
    case PeerEnding::FinThenClose:
        ::shutdown(stream.fd(), SHUT_WR);
        break;
    case PeerEnding::Reset:
        stream.ResetOnClose();
        break;
    }
    return read;
}

} // namespace testpeers
