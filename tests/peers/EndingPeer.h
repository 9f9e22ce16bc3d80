#pragma once
// Servers that stop reading part-way and end the connection as real servers do: close at once (the kernel resets
// the connection when bytes are left unread), send close_notify or a bare FIN and then close, or reset.
//
//   testpeers::LoopbackPeer peer([](testpeers::PeerStream& s, int) {
//       s.StartTls(ctx);
//       testpeers::ReadThenEnd(s, 100, testpeers::PeerEnding::CloseNotifyThenClose);
//   });

#include <cstdint>

#include "tests/peers/PeerStream.h"

namespace testpeers
{

enum class PeerEnding
{
    CloseAtOnce,          // close() with whatever is left unread
    CloseNotifyThenClose, // TLS close_notify (plain: FIN), then close()
    FinThenClose,         // a TCP FIN without close_notify, then close()
    Reset                 // an abortive close (RST)
};

// Reads count application bytes (fewer when the stream ends or fails first), then ends the connection; the
// caller's return closes the descriptor. The bytes read.
std::uint64_t ReadThenEnd(PeerStream& stream, std::uint64_t count, PeerEnding ending);

} // namespace testpeers
