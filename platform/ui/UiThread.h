#pragma once
// One UI thread owns every window. Other threads reach it in two ways:
//  - PostMessage appends to the UI queue, in order, from any thread;
//  - SendMessage, RunOnUiThread, and DoModal or a message box called on a worker become sent requests that
//    the UI thread serves while the caller waits.
// What a UI-thread wait serves:
//  - a modal loop started by a UI handler: sent requests and every posted message;
//  - a modal loop run for a worker's request: sent requests and the messages of that dialog's own windows;
//  - JoinPumping: sent requests only; posted messages wait until the join returns.
//
//   boost::thread worker([&] { ::PostMessage(dlg.m_hWnd, msgAddStudy, 0, 0); });
//   platform::ui::JoinPumping(worker); // the posted message runs after the join

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Win32Types.h"

namespace boost
{
class thread;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// The same number for the same name for the life of the process, in 0xC000..0xFFFF.
UINT RegisterWindowMessage(const char* name);
BOOL IsWindow(HWND hwnd);

namespace platform::ui
{

class Backend;

bool IsUiThread();
// Makes the calling thread the UI thread while the object lives, unless there already is one.
class UiThreadScope
{
public:
    UiThreadScope();
    ~UiThreadScope();
    UiThreadScope(const UiThreadScope&) = delete;
    UiThreadScope& operator=(const UiThreadScope&) = delete;
    bool owns() const { return m_owns; }

private:
    bool m_owns = false;
};

// Runs work on the UI thread and waits for it (directly when called there). False when no UI thread served
// it: none exists, or it went away.
bool RunOnUiThread(const std::function<void()>& work);
// The same with a bound: false, and work never runs, when it was not started in time.
bool RunOnUiThreadFor(const std::function<void()>& work, std::chrono::milliseconds timeout);

// User input for a window: runs on the UI thread as a posted message, and only when the window and its
// dialog are enabled and visible at that moment (input to a disabled window or one behind a modal is lost).
void PostInput(HWND target, std::function<void()> action);

// Waits for the thread, serving sent requests (and dialogs that workers open) meanwhile on the UI thread.
void JoinPumping(boost::thread& thread);
// Serves sent requests on the UI thread until done() holds; elsewhere just polls done().
void WaitPumping(const std::function<bool()>& done);

// Serves what is waiting now under the rules of the current wait, without waiting; for a toolkit's own
// modal loop (a native file dialog) that must keep the layer's queue moving.
void ServePending();

// Hands the view every change made so far, now (UI thread); for a picture of the window taken from inside a
// handler, which would otherwise show the window as it was before the handler ran.
void SyncViewNow();

// Runs the UI thread's loop until done() holds, dispatching sent requests and every posted message.
void PumpUntil(const std::function<bool()>& done);

// The message boxes shown so far in this process: caption, text, buttons and the answer.
struct MessageBoxRecord
{
    std::string caption;
    std::string text;
    UINT type = 0;
    int result = 0;
};
std::vector<MessageBoxRecord> RecordedMessageBoxes();
void RecordMessageBox(const MessageBoxRecord& record);
void ClearRecordedMessageBoxes();

// Installs the view (null: headless). Call on the UI thread before any dialog opens.
void SetBackend(Backend* backend);
Backend* CurrentBackend();

// Open modal dialogs, outermost first, as a snapshot any thread may read.
struct ModalInfo
{
    HWND hwnd = nullptr;
    std::uint64_t serial = 0;
    UINT resourceId = 0;
    std::string caption;
    std::string description; // caption and static texts, for failure messages
    bool forWorker = false;
    bool ready = false; // OnInitDialog has returned
};
std::vector<ModalInfo> OpenModals();
// Ends every open modal dialog with IDCANCEL (used by the test driver when a test gives up).
void EndAllModals();
// True while the UI thread waits with nothing it may serve; posted messages that it must not serve yet
// (during a join) do not count.
bool UiThreadIdle();

} // namespace platform::ui
