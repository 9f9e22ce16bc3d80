/*
 * Decides whether a scheduled import run must wait, by testing the local time against date bounds
 * and weekly windows read from a configuration file. LoadScheduleFile has to fill the state first;
 * ImportRunHeld is then polled by ImportRun::WaitWhileHeld before each path, so a closing window
 * lets the current path finish and holds the next. Date and time texts that do not parse become
 * empty optionals, while a malformed number ends the load.
 */
#include "importer/ImportSchedule.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include <boost/algorithm/string/split.hpp>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/regex.hpp>
#include <boost/thread/mutex.hpp>

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "common/XmlTree.h"
#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"

namespace brelam::kova
{

ScheduleState ImportSchedule;
std::atomic<bool> ScheduleWindowOpen{false};
// Replaceable source of the current time, in local time, so the windows follow the machine's wall
// clock.
std::function<boost::posix_time::ptime()> ScheduleClock = [] { return boost::posix_time::second_clock::local_time(); };

namespace
{

using boost::gregorian::date;
using boost::posix_time::ptime;
using boost::posix_time::time_duration;

std::string AttributeValue(const xmlcc::ElementPtr& element, const char* name)
{
    const xmlcc::AttributePtr attribute = element->findAttribute(name);
    return attribute ? attribute->getValue() : std::string();
}

// A decimal integer; anything else (an empty or missing value too) stops the start-up.
int IntegerValue(const std::string& value, const char* what)
{
    try
    {
        return boost::lexical_cast<int>(value);
    }
    catch (const boost::bad_lexical_cast&)
    {
        KOVA_THROW(boost::format("Invalid Schedule Configuration: %s value [%s] is not a number") % what % value);
    }
}

// A time of day, hours:minutes[:seconds[.fraction]] below 24 hours; empty when the text is none.
std::optional<time_duration> TimeOfDay(const std::string& text)
{
    static const boost::regex shape(R"(\s*\d{1,2}:\d{1,2}(:\d{1,2}(\.\d{1,9})?)?\s*)");
    if (!boost::regex_match(text, shape))
        return std::nullopt;
    try
    {
        const time_duration time = boost::posix_time::duration_from_string(text);
        // The shape admits minutes up to 99 and the parser adds them up: "23:75" arrives as 24:15
        // and is refused here, as "24:00" is.
        if (time.is_negative() || time >= boost::posix_time::hours(24))
            return std::nullopt;
        return time;
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

// A date as boost's simple parser reads it: year, month (a number or a name) and day. Nothing of another shape
// reaches that parser, whose number conversion overflows on some malformed years ("20%22024-04-16").
std::optional<date> DateValue(const std::string& text)
{
    static const boost::regex shape(R"(\s*\d{1,4}[-/., ](\d{1,2}|[A-Za-z]{3,9})[-/., ]\d{1,2}\s*)");
    if (!boost::regex_match(text, shape))
        return std::nullopt;
    // A text of the right shape can still name no real day: "2024-04-31" makes the parser throw,
    // which counts as no date.
    try
    {
        const date day = boost::gregorian::from_simple_string(text);
        if (day.is_special())
            return std::nullopt;
        return day;
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

void WarnIfNoDate(const std::string& text, const char* what)
{
    if (!text.empty() && !DateValue(text))
        LogMessage("WARN: Schedule %s [%s] is not a date; it does not bound the schedule", what, text.c_str());
}

ScheduleWindow ReadWindow(const xmlcc::ElementPtr& element)
{
    ScheduleWindow window;
    window.startTime = AttributeValue(element, "startTime");
    window.endTime = AttributeValue(element, "endTime");
    window.start = TimeOfDay(window.startTime);
    window.end = TimeOfDay(window.endTime);
    // Equal times count as crossing too: 08:00 to 08:00 runs a full day. With either time missing
    // the window is still returned, and InsideWindow refuses it.
    if (window.start && window.end)
        window.crossesMidnight = *window.end <= *window.start;
    const std::string days = AttributeValue(element, "days");
    boost::algorithm::split(window.days, days, [](char c) { return c == ','; });
    if (!window.start || !window.end || days.empty())
        LogMessage("ERROR : Invalid Schedule window <%s startTime=\"%s\" endTime=\"%s\" days=\"%s\">: it never opens",
                   element->getName().c_str(), window.startTime.c_str(), window.endTime.c_str(), days.c_str());
    return window;
}

const char* WeekdayName(const date& day)
{
    static const std::array<const char*, 7> names = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                     "Thursday", "Friday", "Saturday"};
    return names[day.day_of_week().as_number()];
}

// The comparison is exact: day names must be in English, capitalised and without spaces around the
// commas, so "Monday, Tuesday" lists Monday only.
bool Lists(const ScheduleWindow& window, const date& day)
{
    return std::find(window.days.begin(), window.days.end(), WeekdayName(day)) != window.days.end();
}

// Whether now lies strictly inside the window: the one that began today, or the one that began yesterday and
// runs past midnight.
bool InsideWindow(const ScheduleWindow& window, const ptime& now)
{
    if (!window.start || !window.end)
        return false;
    const date today = now.date();
    const date yesterday = today - boost::gregorian::days(1);
    ptime start(today, *window.start);
    ptime end(today, *window.end);
    const bool listedToday = Lists(window, today);
    bool counts = true;
    // Yesterday's opening is tried when today is not listed or its own start is still ahead. For
    // 22:00 to 06:00 on Monday, Tuesday 03:00 moves the start back to Monday 22:00 and keeps
    // today's 06:00 as the end, so it lies inside.
    if (!listedToday || now < start)
    {
        if (window.crossesMidnight && Lists(window, yesterday))
            start = ptime(yesterday, *window.start);
        else
            counts = listedToday;
    }
    // Applies while the start is still today's: on Monday 23:00 the end, 06:00 of the same day,
    // moves to Tuesday. A start moved to yesterday already lies before the end and leaves it
    // alone.
    if (window.crossesMidnight && start >= end && listedToday)
        end = ptime(today + boost::gregorian::days(1), *window.end);
    return counts && start < now && now < end;
}

} // namespace

// A refused file also returns true, with the schedule left as it was. Windows are appended, so a
// second load into the same state adds to the first.
bool LoadScheduleFile(ScheduleState& schedule, const std::string& path)
{
    std::error_code error;
    const std::filesystem::path file(path);
    if (!std::filesystem::is_regular_file(file, error) || file.extension() != ".zqv")
    {
        LogMessage("ERROR : Invalid Schedule Configuration -%s", path.c_str());
        return true;
    }
    xmlcc::XMLTree tree;
    if (!tree.load(path) || !tree.getRoot())
    {
        // The schedule stays off: imports are not held.
        LogMessage("ERROR : Invalid Schedule Configuration -%s: %s", path.c_str(), tree.getError().c_str());
        return true;
    }
    for (const auto& child : tree.getRoot()->getChildren())
    {
        const std::string name = child->getName();
        if (name == "startdate")
            schedule.ScheduleStartDate = AttributeValue(child, "value");
        else if (name == "no_enddate")
            IntegerValue(AttributeValue(child, "value"), "no_enddate");
        else if (name == "enddate")
            schedule.ScheduleEndDate = AttributeValue(child, "value");
        else if (name == "endby")
            schedule.ScheduleEndBy = IntegerValue(AttributeValue(child, "value"), "endby") != 0;
        else if (name == "schedule_info")
            for (const auto& entry : child->getChildren())
                if (!entry->getName().empty()) // text between the windows
                {
                    // One named entry switches the schedule on, even if its window is invalid; a
                    // file with only such windows keeps runs under StartMode 2 held.
                    schedule.ScheduleOff = false;
                    schedule.ScheduleEntries.push_back(ReadWindow(entry));
                }
    }
    WarnIfNoDate(schedule.ScheduleStartDate, "start date");
    WarnIfNoDate(schedule.ScheduleEndDate, "end date");
    return true;
}

// False for a schedule that is off does not mean "hold": the caller must look at ScheduleOff
// itself. That early return also leaves ScheduleWindowOpen unchanged.
bool IsWithinSchedule(const ScheduleState& schedule, const boost::posix_time::ptime& now)
{
    if (schedule.ScheduleOff)
        return false;
    const date today = now.date();
    const auto startDate = DateValue(schedule.ScheduleStartDate);
    const auto endDate = DateValue(schedule.ScheduleEndDate);
    if (startDate && today < *startDate)
    {
        LogMessage("INFO: Scheduler paused, current date is less than schedule start date");
        ScheduleWindowOpen = false;
        return false;
    }
    // Both bounding days belong to the schedule. The test goes by calendar day, so a 22:00 to
    // 06:00 window begun on the end date closes at midnight.
    if (schedule.ScheduleEndBy && endDate && *endDate < today)
    {
        LogMessage("INFO: Scheduler paused, current date is greater than schedule end date");
        ScheduleWindowOpen = false;
        return false;
    }
    for (const auto& window : schedule.ScheduleEntries)
    {
        if (InsideWindow(window, now))
        {
            ScheduleStarted = true;
            ScheduleWindowOpen = true;
            return true;
        }
    }
    ScheduleWindowOpen = false;
    return false;
}

bool IsWithinSchedule()
{
    return IsWithinSchedule(ImportSchedule, ScheduleClock());
}

bool ImportRunHeld(CVantorDlg& dialog)
{
    boost::mutex::scoped_lock lock(dialog.dialogMutex);
    // Outside StartMode 2 only the operator's pause holds a run. On this return schedulePaused
    // keeps its last value.
    if (StartMode != 2 || dialog.paused)
        return dialog.paused;
    // ScheduleOff is asked first because IsWithinSchedule gives false for a schedule that is off,
    // which would hold the run without end.
    const bool held = !ImportSchedule.ScheduleOff && !IsWithinSchedule();
    dialog.schedulePaused = held;
    ::PostMessage(dialog.m_hWnd, MSG_UPDATE_SCHEDULE, 0, 0);
    return held;
}

} // namespace brelam::kova
