#pragma once
// Plays the user against the headless dialog layer. The program's UI thread (a DoModal, or InitInstance)
// runs on a thread of the driver; the test thread clicks, types and reads:
//
//   platform::ui::test::Driver driver;
//   CMyDlg dlg;
//   driver.Start([&] { dlg.DoModal(); });
//   driver.WaitForDialog("Vantor");
//   driver.Click(1);
//   driver.WaitUntil([&] { return driver.Text(1) == "Pause"; }, "Import turns into Pause");
//
// Actions are posted input and obey a user's limits (lost on a disabled window or behind a modal, not run
// during a join); each returns once the UI thread waits again (its handler done, or waiting in a dialog or a
// join it opened); reads are sent requests, so they are answered during joins too. Every wait is bounded and
// throws on time-out. A dialog must be claimed with WaitForDialog before the test acts on it: any other
// dialog that opens (a message box nobody expected) makes the next call throw with the dialog's texts.

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/UiThread.h"
#include "platform/ui/WindowState.h"

namespace platform::ui::test
{

class UnexpectedDialog : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class Driver
{
public:
    explicit Driver(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~Driver(); // ends whatever is still open and joins the UI thread
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Runs uiMain as the UI thread: on a thread of the driver, or through the host when one is set (a view
    // whose toolkit must keep one thread for the whole process).
    void Start(std::function<void()> uiMain);
    using UiHost = std::function<void(std::function<void()>)>;
    static void SetUiHost(UiHost host);
    void WaitFinished();
    // Ends every open dialog (IDCANCEL) until the UI thread has finished; for tear-downs after a failure.
    void EndAll();
    bool Finished() const { return m_finished; }

    // The top open dialog with this caption (or resource id); claims it.
    HWND WaitForDialog(const std::string& caption);
    HWND WaitForDialog(UINT resourceId);
    void WaitIdle();
    void WaitUntil(const std::function<bool()>& condition, const std::string& what);
    std::chrono::milliseconds timeout() const { return m_timeout; }

    // Input to the top dialog
    void Click(int id);
    void Type(int id, const std::string& text);
    void SetCheck(int id, bool checked);
    void SelectCombo(int id, const std::string& text);
    void SelectList(int id, const std::vector<int>& indexes);
    void DoubleClickList(int id, int index);
    void SelectTree(int id, const std::vector<std::string>& labels); // a path of labels from a top item
    void DoubleClickTree(int id);
    void SelectRow(int id, int row);
    void DoubleClickRow(int id, int row);
    void EditLabel(int id, int row, const std::optional<std::string>& text);
    void Focus(int id);
    void Key(UINT virtualKey);
    void Enter() { Key(VK_RETURN); }
    void Esc() { Key(VK_ESCAPE); }
    void Close();
    void SystemCommand(UINT command);
    void AnswerFileDialog(int result, const std::vector<std::string>& paths);

    // Reads of the top dialog's controls
    bool Exists(int id);
    std::string Text(int id);
    bool Checked(int id);
    bool Enabled(int id);
    bool Visible(int id);
    std::vector<std::string> Items(int id);
    int CurSel(int id);
    std::vector<std::vector<std::string>> Rows(int id); // cells in display order
    std::vector<std::string> TreeLabels(int id);        // depth first, two spaces of indent a level
    int Progress(int id);
    FontDescription Font(int id);
    std::string Caption();
    HWND Top();

    std::vector<MessageBoxRecord> MessageBoxes() const; // since the driver started

private:
    HWND WaitForDialogMatching(const std::function<bool(const ModalInfo&)>& match, const std::string& what);
    void CheckUnexpected();
    void WaitIdleChecking(bool unexpectedFails);
    HWND ControlOrThrow(int id);
    void Input(int id, std::function<void(HWND)> action);
    void InputTo(HWND target, std::function<void()> action);
    template <class Result> Result Read(int id, std::function<Result(WindowState&)> read);
    [[noreturn]] void Fail(const std::string& message);

    std::chrono::milliseconds m_timeout;
    std::thread m_uiThread;
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_started{false};
    std::exception_ptr m_uiError;
    std::shared_ptr<std::atomic<bool>> m_hostedDone;
    std::set<std::uint64_t> m_claimed;
    std::size_t m_firstMessageBox = 0;
};

} // namespace platform::ui::test
