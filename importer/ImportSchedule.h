#pragma once
// The import schedule of a "zqvimport" start: a date range and daily time windows, each for a set of weekdays,
// read once at start-up from a ".zqv" file. The import thread asks before every path whether now lies inside
// a window, and holds the run while it does not.
//
//   <schedule>
//     <startdate value="2024-04-16"/> <enddate value="2024-05-01"/> <endby value="1"/>
//     <schedule_info>
//       <night startTime="22:00:00" endTime="06:00:00" days="Monday,Tuesday"/>   <!-- runs past midnight -->
//     </schedule_info>
//   </schedule>
//
//   LoadScheduleFile(ImportSchedule, "/srv/night.zqv");   // at start-up, before any run
//   if (ImportRunHeld(*dialog)) ...                       // the import thread, before every path

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace brelam::kova
{

class CVantorDlg;

struct ScheduleWindow
{
    std::string startTime; // as the file gives them
    std::string endTime;
    // endTime is not later than startTime: the window ends on the next day (equal times: 24 hours).
    bool crossesMidnight = false;
    // English weekday names, matched exactly; empty fields are kept (and match nothing).
    std::vector<std::string> days;
    // The two times of day read; a window without them never opens.
    std::optional<boost::posix_time::time_duration> start;
    std::optional<boost::posix_time::time_duration> end;
};

struct ScheduleState
{
    bool ScheduleOff = true; // until a window has been read; the run is never held while it is set
    std::string ScheduleStartDate;
    std::string ScheduleEndDate;
    bool ScheduleEndBy = false; // the end date counts only when set
    std::vector<ScheduleWindow> ScheduleEntries;
};

// The process-wide schedule: filled at start-up on the UI thread, read by the import thread afterwards.
extern ScheduleState ImportSchedule;
// Set by a check that finds now inside a window, cleared by one that does not (ScheduleStarted, which stays set
// once a window has begun, is in VantorGlobals.h).
extern std::atomic<bool> ScheduleWindowOpen;
// The local date and time the checks use; tests put their own clock here before a run starts.
extern std::function<boost::posix_time::ptime()> ScheduleClock;

// Fills the schedule from a ".zqv" file. A path that is no regular ".zqv" file is logged and leaves the schedule
// off, as does a file that does not read as XML. A "no_enddate" or "endby" value that is not a decimal integer
// raises kovaexception_t. A window whose times or days cannot be read is logged and never opens. Always true.
bool LoadScheduleFile(ScheduleState& schedule, const std::string& path);

// Whether now (ScheduleClock) lies inside the process-wide schedule; false when none is loaded.
bool IsWithinSchedule();
// The same for a given schedule and instant (both flags are set as above).
bool IsWithinSchedule(const ScheduleState& schedule, const boost::posix_time::ptime& now);

// One pause check of the import thread, under the dialog's mutex: in a "zqvimport" run that the operator has not
// paused, the run is held exactly when a schedule is loaded and now lies outside it; the answer goes into
// schedulePaused and MSG_UPDATE_SCHEDULE tells the dialog to show or remove its wait text. Otherwise the run is
// held exactly when the operator paused it. The import thread sleeps and asks again while this is true.
bool ImportRunHeld(CVantorDlg& dialog);

} // namespace brelam::kova
