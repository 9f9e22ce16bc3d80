#include "importer/InterruptSignals.h"

#include <atomic>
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

[[noreturn]] void WaitForSignals()
{
    const sigset_t signals = InterruptSignals();
    while (true)
    {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0)
            continue;
        if (ReceivedSignal.exchange(signal) != 0)
        {
            LogMessage("WARN: %s again: Vantor ends at once", InterruptSignalName(signal));
            std::_Exit(128 + signal);
        }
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
