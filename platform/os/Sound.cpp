/*
 * Keeps a process-wide, mutex-guarded list of the sounds asked for, and rings the terminal bell as
 * the audible part.
 */
#include "platform/os/Sound.h"

#include <mutex>
#include <unistd.h>

namespace platform::os
{
namespace
{

// A local static is built on first use, so callers during static initialisation find it ready.
std::mutex& SoundMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<std::string>& Sounds()
{
    static std::vector<std::string> sounds;
    return sounds;
}

} // namespace

void PlaySystemSound(const std::string& name)
{
    {
        // The lock ends before the terminal write, which may block.
        std::lock_guard<std::mutex> lock(SoundMutex());
        Sounds().push_back(name);
    }
    if (isatty(STDERR_FILENO))
    {
        const char bell = '\a';
        [[maybe_unused]] auto written = write(STDERR_FILENO, &bell, 1);
    }
}

std::vector<std::string> RecordedSounds()
{
    std::lock_guard<std::mutex> lock(SoundMutex());
    return Sounds();
}

void ClearRecordedSounds()
{
    std::lock_guard<std::mutex> lock(SoundMutex());
    Sounds().clear();
}

} // namespace platform::os
