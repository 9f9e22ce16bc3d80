#pragma once
// SIGINT (Ctrl-C) and SIGTERM end Vantor as Exit does: a run that is going stops as Stop stops it (each path it
// took delivered or listed, its summary in the log, a container it could not send kept as ".unsent"), then the
// program ends with exit code 128 + the signal's number. A second signal ends it at once (one within a second of
// the first is taken as the same request: a terminal's Ctrl-C reaches a script that passes it on as well).
//
// Nothing happens inside a signal handler: the two signals are blocked in every thread, and one thread of their
// own waits for them (sigwait) and posts MSG_INTERRUPT to the main dialog, whose UI thread does the rest.
//
//   int main() { WatchInterruptSignals(); ... }             // first, before any other thread starts
//   SetInterruptWindow(m_hWnd);                              // the main dialog, once it is up

#include "platform/ui/Win32Types.h"

namespace brelam::kova
{

// Blocks SIGINT and SIGTERM in the calling thread (and so in every thread it starts later) and starts the thread
// that waits for them.
void WatchInterruptSignals();

// The signal that asked Vantor to end, 0 while none has.
int InterruptSignal();

// The window that gets MSG_INTERRUPT when a signal comes (null: none). When a signal came before, the message is
// posted to it at once.
void SetInterruptWindow(HWND window);

// "SIGINT", "SIGTERM".
const char* InterruptSignalName(int signal);

extern const UINT MSG_INTERRUPT;

} // namespace brelam::kova
