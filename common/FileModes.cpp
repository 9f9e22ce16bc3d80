#include "common/FileModes.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace brelam::kova
{

namespace
{

// The umask the site gave the process; unknown (-1) until KeepNewFilesPrivate has replaced it.
std::atomic<int> g_siteUmask{-1};

// Read, not set: umask() cannot tell the mask without changing it for every thread for a moment.
int CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 8));
    return 022;
}

} // namespace

void KeepNewFilesPrivate()
{
    const mode_t previous = ::umask(077);
    if (g_siteUmask.load() < 0)
        g_siteUmask = static_cast<int>(previous);
}

std::filesystem::perms SharedMode(std::filesystem::perms mode)
{
    int site = g_siteUmask.load();
    if (site < 0)
        site = CurrentUmask(); // never narrowed: the process's own umask is the site's
    return mode & ~std::filesystem::perms(site);
}

} // namespace brelam::kova
