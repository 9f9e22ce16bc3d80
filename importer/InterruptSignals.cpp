#include "importer/InterruptSignals.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <pthread.h>

#include "common/KovaLog.h"
#include "platform/ui/UiThread.h"

namespace brelam::kova
{

const UINT MSG_INTERRUPT = RegisterWindowMessage("MSG_INTERRUPT");

namespace
{

std::atomic<int> ReceivedSignal{0};
std::atomic<HWND> InterruptWindow{nullptr};

sigset_t InterruptSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

void PostInterrupt()
{
    if (HWND window = InterruptWindow.load())
        ::PostMessage(window, MSG_INTERRUPT, 0, 0);
}

// A Ctrl-C at a terminal reaches every process of its group: a script that starts Vantor and passes the interrupt
// on makes two of one. A repeat this soon is the same request; a later one asks to end at once.
constexpr auto SameRequestWithin = std::chrono::seconds(1);

[[noreturn]] void WaitForSignals()
{
    const sigset_t signals = InterruptSignals();
    std::chrono::steady_clock::time_point first;
    while (true)
    {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0)
            continue;
        if (ReceivedSignal.load() != 0)
        {
            if (std::chrono::steady_clock::now() - first < SameRequestWithin)
                continue;
            LogMessage("WARN: %s again: Vantor ends at once", InterruptSignalName(signal));
            std::_Exit(128 + signal);
        }
        first = std::chrono::steady_clock::now();
        ReceivedSignal.store(signal);
        LogMessage("INFO: %s received: the run stops as Stop stops it, then Vantor ends", InterruptSignalName(signal));
        PostInterrupt();
    }
}

} // namespace

void WatchInterruptSignals()
{
    const sigset_t signals = InterruptSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A child process a library may start gets the signals back: it is none of this watcher's business.
    pthread_atfork(nullptr, nullptr,
                   []
                   {
                       const sigset_t blocked = InterruptSignals();
                       pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
                   });
    std::thread(WaitForSignals).detach();
}

int InterruptSignal()
{
    return ReceivedSignal.load();
}

void SetInterruptWindow(HWND window)
{
    InterruptWindow.store(window);
    if (window && ReceivedSignal.load() != 0)
        PostInterrupt();
}

const char* InterruptSignalName(int signal)
{
    switch (signal)
    {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "a signal";
    }
}

} // namespace brelam::kova
