/*
 * Merges the import's progress notices into posts that a worker thread makes at a limited rate.
 * Changed only records a flag and the newest bar position under the mutex and wakes Run, which
 * takes both, posts with the mutex released and then pauses. Settle and the destructor steer the
 * same thread through the shared flags.
 */
#include "importer/RunProgress.h"

#include "common/KovaPaths.h"
#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"

namespace brelam::kova
{

RunProgress::RunProgress(CVantorDlg& dialog)
    : RunProgress(
          [&dialog](int barPosition)
          {
              if (barPosition >= 0)
                  ::PostMessage(dialog.progressBar.m_hWnd, PBM_SETPOS, static_cast<WPARAM>(barPosition), 0);
              ::PostMessage(dialog.m_hWnd, MSG_ADD_STUDY, 0, 0);
          })
{
}

RunProgress::RunProgress(std::function<void(int barPosition)> post)
    : m_post(std::move(post)), m_thread([this] { Run(); })
{
}

RunProgress::~RunProgress()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void RunProgress::Changed(int barPosition)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = true;
        // A call with -1 keeps a position that still waits: Changed(40) followed by Changed()
        // posts 40 once.
        if (barPosition >= 0)
            m_barPosition = barPosition;
    }
    m_wake.notify_one();
}

void RunProgress::Settle()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_pending = false;
    m_barPosition = -1;
    m_posted.wait(lock, [this] { return !m_posting; });
}

void RunProgress::Run()
{
    SetThreadName(-1, "VantorProgress");
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true)
    {
        m_wake.wait(lock, [this] { return m_pending || m_ending; });
        if (m_pending)
        {
            // One post for everything that changed until now; the changes of the next tenth of a second wait for it.
            m_pending = false;
            const int barPosition = m_barPosition;
            m_barPosition = -1;
            m_posting = true;
            // Released during the post, so that Changed never waits for the callback; m_posting
            // tells Settle that one is under way.
            lock.unlock();
            m_post(barPosition);
            lock.lock();
            m_posting = false;
            m_posted.notify_all();
        }
        if (m_ending)
            return;
        // Waits for m_ending alone, so a further Changed cannot cut the pause short.
        m_wake.wait_for(lock, Interval, [this] { return m_ending; });
    }
}

} // namespace brelam::kova
