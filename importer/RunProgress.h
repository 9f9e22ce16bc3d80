#pragma once
// The window's view of a running import, drawn at most about ten times a second however fast the objects go: the
// import thread writes the status text (under the dialog's mutex) and the failed paths as before and says that they
// changed; a thread of the run posts one MSG_ADD_STUDY, and the bar's position, for every change of the last tenth
// of a second. Private to the import thread.
//
//   RunProgress progress(dialog);
//   { lock; dialog.statusText = ...; }  progress.Changed(percent);   // or -1: the bar stays
//   progress.Settle();  ... the run's closing texts and bar, posted directly ...

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace brelam::kova
{

class CVantorDlg;

class RunProgress
{
public:
    static constexpr std::chrono::milliseconds Interval{100};

    // Posts to the dialog's window and its bar.
    explicit RunProgress(CVantorDlg& dialog);
    // Calls post(bar position or -1) on a thread of its own instead (tests).
    explicit RunProgress(std::function<void(int barPosition)> post);
    ~RunProgress(); // posts what is pending and ends its thread
    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;

    // The status text or the failed paths changed; barPosition is the bar's new position, or -1 to leave it.
    void Changed(int barPosition = -1);
    // Drops what is pending and waits for a post under way, so that what the caller posts next (the run's closing
    // texts and bar) comes after every post of this object's so far.
    void Settle();

private:
    void Run();

    std::function<void(int)> m_post;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_pending = false;
    int m_barPosition = -1;
    bool m_ending = false;
    bool m_posting = false;
    std::condition_variable m_posted;
    std::thread m_thread;
};

} // namespace brelam::kova
