/*
 * Drives a UI thread from a test thread. Start runs the program's UI code and records when it
 * ends; the test then claims each dialog with a WaitForDialog call, which allows input and reads
 * on the top dialog. Input is posted and followed by a wait for the UI thread to go idle, while
 * reads are bounded requests that copy values out of the window state. The waits poll against a
 * deadline, and failures surface as exceptions on the test thread that list the open dialogs.
 */
#include "platform/ui/test/Driver.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <utility>

#include "platform/ui/FileDialog.h"
#include "platform/ui/Input.h"

namespace platform::ui::test
{
namespace
{

std::string DescribeModals(const std::vector<ModalInfo>& modals)
{
    std::string text;
    for (const auto& modal : modals)
        text += "\n  " + modal.description;
    return text.empty() ? std::string("\n  (none)") : text;
}

// Appends the labels depth first, each parent before its children. The indent is two spaces a
// level, so an item at depth 2 gets four. Runs on the UI thread as part of a read.
void AddTreeLabels(WindowState& state, const std::vector<HTREEITEM>& items, int depth, std::vector<std::string>& out)
{
    for (HTREEITEM item : items)
    {
        // An HTREEITEM is the key of its node cast to a pointer type, not an address to follow.
        auto& node = state.treeNodes[reinterpret_cast<std::uintptr_t>(item)];
        out.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + node.text);
        AddTreeLabels(state, node.children, depth + 1, out);
    }
}

Driver::UiHost& Host()
{
    // Created on first use and empty until SetUiHost is called. Start tests it for emptiness to
    // choose between the host and a thread of its own.
    static Driver::UiHost host;
    return host;
}

} // namespace

void Driver::SetUiHost(UiHost host)
{
    Host() = std::move(host);
}

// The record of message boxes outlives a single driver, so its present length is kept here and
// MessageBoxes can leave out what earlier drivers caused.
Driver::Driver(std::chrono::milliseconds timeout) : m_timeout(timeout), m_firstMessageBox(RecordedMessageBoxes().size())
{
}

Driver::~Driver()
{
    // Nothing to end: Start was never called, or WaitFinished has already joined the thread. A
    // hosted run has no thread here, so m_hostedDone marks that it was started.
    if (!m_uiThread.joinable() && !m_hostedDone)
        return;
    EndAll();
    if (m_uiThread.joinable())
        m_uiThread.join();
}

void Driver::EndAll()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Repeated every 20 ms because code that resumes after one dialog ends may open the next.
    // After a Start that failed, m_started is still false and the loop is skipped.
    while (m_started && !m_finished && std::chrono::steady_clock::now() < deadline)
    {
        EndAllModals();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (m_started && !m_finished)
    {
        std::fprintf(stderr, "Driver: the UI thread did not end (blocked outside any loop); giving up%s\n",
                     DescribeModals(OpenModals()).c_str());
        // _Exit runs no destructors and need not flush streams, hence the explicit flush. The
        // process has to end here: joining a blocked thread would hang, and destroying a joinable
        // std::thread calls std::terminate.
        std::fflush(stderr);
        std::_Exit(3);
    }
}

// Returns as soon as the UI thread is claimed, while uiMain may still be running. One driver
// serves one run. The body captures this, so the driver must outlive it, which the destructor's
// wait takes care of.
void Driver::Start(std::function<void()> uiMain)
{
    if (m_uiThread.joinable() || m_hostedDone)
        throw std::logic_error("Driver::Start called twice");
    // Shared because body is copied into a std::function or a thread, which a bare promise would
    // not allow.
    auto claimed = std::make_shared<std::promise<bool>>();
    auto claimedFuture = claimed->get_future();
    auto body = [this, uiMain = std::move(uiMain), claimed]
    {
        {
            UiThreadScope scope; // released before m_finished, so the next driver can claim the thread
            // Reported before uiMain runs; otherwise Start would block until the last dialog had
            // closed.
            claimed->set_value(scope.owns());
            if (scope.owns())
            {
                try
                {
                    uiMain();
                }
                catch (...)
                {
                    // An exception leaving a thread function would end the process. It is stored
                    // before m_finished is set, so WaitFinished sees it once it sees the flag.
                    m_uiError = std::current_exception();
                }
            }
        }
        m_finished = true;
    };
    if (Host())
    {
        m_hostedDone = std::make_shared<std::atomic<bool>>(false);
        // The host has to run body on another thread. If it ran it inline, Start would return only
        // after uiMain had ended, and the test could not answer any dialog.
        Host()(body);
    }
    else
        m_uiThread = std::thread(body);
    // False means that another UI thread holds the claim. The body then skips uiMain and ends by
    // itself, so the join is short.
    if (!claimedFuture.get())
    {
        if (m_uiThread.joinable())
            m_uiThread.join();
        throw std::logic_error("Driver::Start: another UI thread is running");
    }
    m_started = true;
}

void Driver::WaitFinished()
{
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    while (!m_finished)
    {
        // A dialog nobody claimed would keep the UI thread from finishing, so it is reported at
        // once instead of as a time-out.
        CheckUnexpected();
        if (std::chrono::steady_clock::now() > deadline)
            Fail("the UI thread did not finish in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (m_uiThread.joinable())
        m_uiThread.join();
    // Rethrows on the test thread what uiMain threw. The exchange empties the stored pointer, so a
    // second call does not throw it again.
    if (m_uiError)
        std::rethrow_exception(std::exchange(m_uiError, nullptr));
}

void Driver::Fail(const std::string& message)
{
    throw std::runtime_error(message + "; open dialogs:" + DescribeModals(OpenModals()));
}

// Looks at all open dialogs, not just the top one. Claims go by serial and are kept for the life
// of the driver.
void Driver::CheckUnexpected()
{
    for (const auto& modal : OpenModals())
    {
        if (!m_claimed.count(modal.serial))
            throw UnexpectedDialog("unexpected dialog " + modal.description);
    }
}

// Only the top dialog can be returned, and only once it is ready. Dialogs claimed earlier may stay
// open beneath it, and one that is already claimed can be matched again.
HWND Driver::WaitForDialogMatching(const std::function<bool(const ModalInfo&)>& match, const std::string& what)
{
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    for (;;)
    {
        auto modals = OpenModals();
        if (!modals.empty() && modals.back().ready && match(modals.back()))
        {
            m_claimed.insert(modals.back().serial);
            return modals.back().hwnd;
        }
        // A matching dialog that is not ready yet passes this test and is polled again. One that
        // is neither claimed nor wanted fails the wait at once.
        for (const auto& modal : modals)
            if (!m_claimed.count(modal.serial) && !match(modal))
                throw UnexpectedDialog("unexpected dialog " + modal.description + " while waiting for " + what);
        // Without this check a program that has already ended would cost the full time-out.
        if (m_finished)
            Fail("the UI thread finished while waiting for " + what);
        if (std::chrono::steady_clock::now() > deadline)
            Fail("no dialog " + what + " in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

HWND Driver::WaitForDialog(const std::string& caption)
{
    // The caption must match exactly, including case.
    return WaitForDialogMatching([&](const ModalInfo& modal) { return modal.caption == caption; },
                                 "\"" + caption + "\"");
}

HWND Driver::WaitForDialog(UINT resourceId)
{
    return WaitForDialogMatching([&](const ModalInfo& modal) { return modal.resourceId == resourceId; },
                                 "with resource " + std::to_string(resourceId));
}

void Driver::WaitIdle()
{
    WaitIdleChecking(true);
}

// Input passes false, because its handler may just have opened a dialog the test claims next;
// throwing here would leave the test no chance to do so.
void Driver::WaitIdleChecking(bool unexpectedFails)
{
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    int idleSeen = 0;
    while (idleSeen < 2) // twice in a row, so a wake that is on its way is not missed
    {
        if (unexpectedFails)
            CheckUnexpected();
        // A finished UI thread counts as idle, so input that closes the last dialog returns
        // normally.
        if (m_finished)
            return;
        // Any busy sample restarts the count: idle, busy, idle, idle gives 1, 0, 1, 2.
        idleSeen = UiThreadIdle() ? idleSeen + 1 : 0;
        if (std::chrono::steady_clock::now() > deadline)
            Fail("the UI thread did not become idle in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The condition runs on the test thread and may use the driver's reads. It is tried before the
// deadline is tested, so it runs at least once even after a slow start, unless an unexpected
// dialog throws first.
void Driver::WaitUntil(const std::function<bool()>& condition, const std::string& what)
{
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    for (;;)
    {
        CheckUnexpected();
        if (condition())
            return;
        if (std::chrono::steady_clock::now() > deadline)
            Fail("timed out waiting until " + what);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

HWND Driver::Top()
{
    // Every input and read by id passes through here, which is what enforces that dialogs are
    // claimed before use.
    CheckUnexpected();
    auto modals = OpenModals();
    if (modals.empty())
        Fail("no dialog is open");
    return modals.back().hwnd;
}

HWND Driver::ControlOrThrow(int id)
{
    HWND dialog = Top();
    HWND control = nullptr;
    // The search covers the top dialog alone; a control of a dialog beneath it is reported as
    // missing.
    if (!RunOnUiThreadFor([&] { control = FindChild(dialog, id); }, m_timeout))
        Fail("the UI thread did not answer a read in time");
    if (!control)
        Fail("the top dialog has no control " + std::to_string(id));
    return control;
}

void Driver::InputTo(HWND target, std::function<void()> action)
{
    // Returns once the UI thread waits again: the handler has returned (a dialog it ended is gone), or it waits
    // in a dialog or a join of its own, which the test may have to answer next.
    PostInput(target, std::move(action));
    WaitIdleChecking(false);
}

void Driver::Input(int id, std::function<void(HWND)> action)
{
    HWND control = ControlOrThrow(id);
    // The action runs later on the UI thread, so it takes the handle and its arguments by value.
    InputTo(control, [control, action = std::move(action)] { action(control); });
}

// Runs read on the UI thread and returns its result by value, so no reference into the window
// state reaches the test thread. Result must be default constructible.
template <class Result> Result Driver::Read(int id, std::function<Result(WindowState&)> read)
{
    HWND control = ControlOrThrow(id);
    Result result{};
    bool found = false;
    if (!RunOnUiThreadFor(
            [&]
            {
                // Finding the control and reading it are two separate requests, and the window may
                // close in between. The found flag tells that apart from a value that happens to
                // equal the default.
                if (WindowState* state = FindWindowState(control))
                {
                    result = read(*state);
                    found = true;
                }
            },
            m_timeout))
        Fail("the UI thread did not answer a read of " + std::to_string(id) + " in time");
    if (!found)
        Fail("control " + std::to_string(id) + " went away");
    return result;
}

void Driver::Click(int id)
{
    Input(id, [](HWND control) { input::Click(control); });
}

void Driver::Type(int id, const std::string& text)
{
    Input(id, [text](HWND control) { input::Type(control, text); });
}

void Driver::SetCheck(int id, bool checked)
{
    // Goes through a click so that the program's handler runs as it does for a user. Nothing is
    // sent when the box already has the wanted state.
    if (Checked(id) != checked)
        Click(id);
}

void Driver::SelectCombo(int id, const std::string& text)
{
    int index = Read<int>(id,
                          [&](WindowState& state)
                          {
                              // The first of several equal items wins. The text becomes an index
                              // in a read of its own, so a missing item fails before any input is
                              // posted.
                              for (std::size_t i = 0; i < state.items.size(); ++i)
                                  if (state.items[i] == text)
                                      return static_cast<int>(i);
                              return -1;
                          });
    if (index < 0)
        Fail("combo " + std::to_string(id) + " has no item \"" + text + "\"");
    Input(id, [index](HWND control) { input::SelectComboItem(control, index); });
}

void Driver::SelectList(int id, const std::vector<int>& indexes)
{
    Input(id, [indexes](HWND control) { input::SelectListItems(control, indexes); });
}

void Driver::DoubleClickList(int id, int index)
{
    Input(id, [index](HWND control) { input::DoubleClickListItem(control, index); });
}

void Driver::SelectTree(int id, const std::vector<std::string>& labels)
{
    HTREEITEM item =
        Read<HTREEITEM>(id,
                        [&](WindowState& state) -> HTREEITEM
                        {
                            // Walks one label per level. For {"A", "B"} it finds A among the
                            // roots, moves to A's children and finds B there. A missing label,
                            // like an empty path, gives null and so the failure below.
                            const std::vector<HTREEITEM>* level = &state.treeRoots;
                            HTREEITEM found = nullptr;
                            for (const auto& label : labels)
                            {
                                found = nullptr;
                                for (HTREEITEM candidate : *level)
                                    if (state.treeNodes[reinterpret_cast<std::uintptr_t>(candidate)].text == label)
                                    {
                                        found = candidate;
                                        break;
                                    }
                                if (!found)
                                    return nullptr;
                                level = &state.treeNodes[reinterpret_cast<std::uintptr_t>(found)].children;
                            }
                            return found;
                        });
    if (!item)
        Fail("tree " + std::to_string(id) + " has no such item");
    Input(id, [item](HWND control) { input::SelectTreeItem(control, item); });
}

void Driver::DoubleClickTree(int id)
{
    Input(id, [](HWND control) { input::DoubleClickTree(control); });
}

void Driver::SelectRow(int id, int row)
{
    Input(id, [row](HWND control) { input::SelectListRow(control, row); });
}

void Driver::DoubleClickRow(int id, int row)
{
    Input(id, [row](HWND control) { input::DoubleClickListRow(control, row); });
}

void Driver::EditLabel(int id, int row, const std::optional<std::string>& text)
{
    Input(id, [row, text](HWND control) { input::EndLabelEdit(control, row, text); });
}

void Driver::Focus(int id)
{
    Input(id, [](HWND control) { input::Focus(control); });
}

void Driver::Key(UINT virtualKey)
{
    HWND dialog = Top();
    // Posted to the dialog rather than to a control, so no id is needed.
    InputTo(dialog, [dialog, virtualKey] { input::Key(dialog, virtualKey); });
}

void Driver::Close()
{
    HWND dialog = Top();
    InputTo(dialog, [dialog] { input::CloseBox(dialog); });
}

void Driver::SystemCommand(UINT command)
{
    HWND dialog = Top();
    InputTo(dialog, [dialog, command] { input::SystemCommand(dialog, command); });
}

void Driver::AnswerFileDialog(int result, const std::vector<std::string>& paths)
{
    // The file dialog has to be on top and claimed like any other dialog.
    HWND dialog = Top();
    InputTo(dialog, [dialog, result, paths] { AnswerFileChoice(dialog, result, paths); });
}

bool Driver::Exists(int id)
{
    HWND dialog = Top();
    bool exists = false;
    // Unlike ControlOrThrow, a missing control is a normal answer here; only a time-out or an
    // unexpected dialog throws.
    if (!RunOnUiThreadFor([&] { exists = FindChild(dialog, id) != nullptr; }, m_timeout))
        Fail("the UI thread did not answer a read in time");
    return exists;
}

std::string Driver::Text(int id)
{
    return Read<std::string>(id, [](WindowState& state) { return state.text; });
}

bool Driver::Checked(int id)
{
    // A box in the indeterminate state counts as not checked.
    return Read<bool>(id, [](WindowState& state) { return state.check == BST_CHECKED; });
}

bool Driver::Enabled(int id)
{
    return Read<bool>(id, [](WindowState& state) { return state.enabled; });
}

bool Driver::Visible(int id)
{
    // The control's own flag only: unlike CWnd::IsWindowVisible, a hidden parent does not matter.
    return Read<bool>(id, [](WindowState& state) { return state.visible; });
}

std::vector<std::string> Driver::Items(int id)
{
    return Read<std::vector<std::string>>(id, [](WindowState& state) { return state.items; });
}

int Driver::CurSel(int id)
{
    return Read<int>(id, [](WindowState& state) { return state.curSel; });
}

std::vector<std::vector<std::string>> Driver::Rows(int id)
{
    return Read<std::vector<std::vector<std::string>>>(
        id,
        [](WindowState& state)
        {
            std::vector<std::vector<std::string>> rows;
            for (const auto& row : state.rows)
            {
                std::vector<std::string> cells;
                for (int subItem : state.columnOrder)
                    cells.push_back(subItem < static_cast<int>(row.cells.size()) ? row.cells[subItem] : std::string());
                // Without a column order the cells are returned as stored.
                if (state.columnOrder.empty())
                    cells = row.cells;
                rows.push_back(cells);
            }
            return rows;
        });
}

std::vector<std::string> Driver::TreeLabels(int id)
{
    return Read<std::vector<std::string>>(id,
                                          [](WindowState& state)
                                          {
                                              std::vector<std::string> labels;
                                              AddTreeLabels(state, state.treeRoots, 0, labels);
                                              return labels;
                                          });
}

int Driver::Progress(int id)
{
    return Read<int>(id, [](WindowState& state) { return state.pos; });
}

FontDescription Driver::Font(int id)
{
    return Read<FontDescription>(id, [](WindowState& state) { return state.font; });
}

std::string Driver::Caption()
{
    HWND dialog = Top();
    std::string caption;
    RunOnUiThreadFor(
        [&]
        {
            if (WindowState* state = FindWindowState(dialog))
                caption = state->text;
        },
        m_timeout);
    return caption;
}

std::vector<MessageBoxRecord> Driver::MessageBoxes() const
{
    auto all = RecordedMessageBoxes();
    // The bound keeps the begin iterator inside the list. With 3 records at construction and 5
    // now, the last 2 are returned; with none added, the result is empty.
    if (m_firstMessageBox >= all.size())
        return {};
    return std::vector<MessageBoxRecord>(all.begin() + static_cast<long>(m_firstMessageBox), all.end());
}

} // namespace platform::ui::test
