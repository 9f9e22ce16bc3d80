// Reads a schedule file (any bytes) and asks it at instants around midnight and across a week: loading may
// refuse a flag that is no number, and nothing else may fail; a schedule without windows never lets a run go,
// and no answer depends on anything but the instant.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/KovaException.h"
#include "importer/ImportSchedule.h"

namespace
{

// The schedule reader takes a ".zqv" file only: one file per process, rewritten for every input.
struct ScheduleFile
{
    ~ScheduleFile() { std::remove(path.c_str()); }
    const std::string path = "/tmp/fuzz_schedule-" + std::to_string(::getpid()) + ".zqv";
};

const std::string& SchedulePath()
{
    static const ScheduleFile file;
    return file.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 64 * 1024)
        return 0;
    {
        std::ofstream file(SchedulePath(), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    brelam::kova::ScheduleState schedule;
    try
    {
        brelam::kova::LoadScheduleFile(schedule, SchedulePath());
    }
    catch (const brelam::kova::kovaexception_t&)
    {
        return 0; // a flag that is no number: the start ends with this error
    }
    using boost::posix_time::ptime;
    const ptime monday(boost::gregorian::date(2024, 4, 15), boost::posix_time::hours(0));
    for (int hour = 0; hour < 7 * 24; hour += 5)
        for (int second : {-1, 0, 1})
        {
            const ptime now = monday + boost::posix_time::hours(hour) + boost::posix_time::seconds(second);
            const bool inside = brelam::kova::IsWithinSchedule(schedule, now);
            if (inside && schedule.ScheduleEntries.empty())
                std::abort();
            if (inside != brelam::kova::IsWithinSchedule(schedule, now))
                std::abort();
        }
    return 0;
}
