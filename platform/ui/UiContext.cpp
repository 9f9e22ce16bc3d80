// The UI thread's queue, its sent requests and its loops, and the window table they dispatch to.

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/thread/thread.hpp>

#include "platform/ui/Backend.h"
#include "platform/ui/ModalLoop.h"
#include "platform/ui/WindowState.h"
#include "platform/ui/Wnd.h"

namespace platform::ui
{
namespace
{

// One entry of the posted queue: a window message, or user input. For input only msg.hwnd counts,
// as the window that must be able to receive it.
struct PostedItem
{
    MSG msg;
    std::function<void()> input; // set for user input
};

// A call from another thread that waits for its outcome. It is shared by the waiting thread and
// the queue, and its state is read and written under the context's mutex.
struct SentRequest
{
    // Pending becomes Running and then Done, or Dropped if the UI thread ends first. A request
    // withdrawn after a timeout leaves the queue still Pending.
    enum class State
    {
        Pending,
        Running,
        Done,
        Dropped
    };
    std::function<void()> work;
    State state = State::Pending;
};

// Which posted items a loop may take: all, none, or those for windows under the listed roots. Sent
// requests are served whatever the kind.
enum class ScopeKind
{
    All,
    JoinOnly,
    Restricted
};

struct Scope
{
    ScopeKind kind = ScopeKind::All;
    std::vector<HWND> roots;
};

// An open modal dialog as the outside sees it, with the function that EndAllModals calls to close
// it.
struct ModalRecord
{
    ModalInfo info;
    std::function<void()> endWithCancel;
};

// The state shared by the UI thread and its callers. The mutex protects the queues, the thread
// identity, the modal list and the records; the members under "UI thread only" have no lock and
// must not be touched from elsewhere.
class Context
{
public:
    std::mutex mutex;
    std::condition_variable queueChanged; // posted or sent work arrived
    // Shared by all waiting callers, hence notify_all: each wakes and checks the state of its own
    // request.
    std::condition_variable requestDone;
    std::deque<PostedItem> posted;
    std::deque<std::shared_ptr<SentRequest>> sent;
    bool hasUiThread = false;
    std::thread::id uiThread;
    bool idle = false;
    // Posted items the current scope had refused when the wait began. UiThreadIdle compares
    // against it to notice newer ones.
    std::size_t postedWhenIdle = 0;
    Backend* backend = nullptr;
    std::vector<ModalRecord> modals;
    std::uint64_t modalSerial = 0;
    std::vector<MessageBoxRecord> messageBoxes;
    std::map<std::string, UINT> registeredMessages;

    // UI thread only
    std::unordered_map<std::uintptr_t, std::unique_ptr<WindowState>> windows;
    // Handles go up by 4 and are not given out again, so a stale handle finds no window instead of
    // a newer one.
    std::uintptr_t nextHandle = 0x100;
    // One entry per nested loop that set a scope, innermost last; only the last one counts.
    std::vector<Scope> scopes;
    std::vector<HWND> changed;

    // Call with the mutex held. The UI thread may be waiting on the condition variable or inside
    // the backend, so both are signalled. Backend::Wake must not call anything that takes this
    // mutex.
    void wake()
    {
        queueChanged.notify_all();
        if (backend)
            backend->Wake();
    }

    bool accepts(const Scope& scope, const PostedItem& item)
    {
        switch (scope.kind)
        {
        case ScopeKind::All:
            return true;
        case ScopeKind::JoinOnly:
            return false;
        case ScopeKind::Restricted:
        {
            // A message for a window that is gone has no top-level window and is refused here. It
            // stays queued until an unrestricted loop takes it, where DispatchToWindow ignores it.
            HWND top = TopLevelOf(item.msg.hwnd);
            return top && std::find(scope.roots.begin(), scope.roots.end(), top) != scope.roots.end();
        }
        }
        return false;
    }

    // Serves one sent request or one acceptable posted message; otherwise waits up to timeout (not at all
    // when wait is false).
    bool serveOne(std::chrono::milliseconds timeout, bool wait = true)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Requests go first and ignore the scope. A thread being joined may be blocked in one, and
        // refusing it would leave both threads waiting for each other.
        if (!sent.empty())
        {
            auto request = sent.front();
            sent.pop_front();
            request->state = SentRequest::State::Running;
            // Handlers run without the lock because they post, query and open nested loops, all of
            // which take the mutex.
            lock.unlock();
            runGuarded(request->work);
            lock.lock();
            // Done is set even when the work threw, since runGuarded has already reported the
            // exception; the caller then sees success.
            request->state = SentRequest::State::Done;
            requestDone.notify_all();
            lock.unlock();
            syncView();
            return true;
        }
        const Scope scope = scopes.empty() ? Scope{} : scopes.back();
        for (auto item = posted.begin(); item != posted.end(); ++item)
        {
            if (accepts(scope, *item))
            {
                // Taken out of the queue before unlocking, because the handler may post or run a
                // nested loop that changes the queue. Refused items before it keep their places.
                PostedItem taken = std::move(*item);
                posted.erase(item);
                lock.unlock();
                dispatch(taken);
                syncView();
                return true;
            }
        }
        if (!wait)
            return false;
        // Refused items may remain, so a non-empty queue does not mean new work. If 2 were refused
        // and the count is 3 after the view update, something arrived and the caller's loop should
        // scan again.
        const std::size_t waiting = posted.size();
        lock.unlock();
        syncView(); // changes a handler made before it started waiting (a join) show meanwhile
        lock.lock();
        if (!sent.empty() || posted.size() != waiting)
            return false; // work arrived while the view caught up
        idle = true;
        postedWhenIdle = posted.size();
        if (backend)
        {
            // The backend may post input while pumping, and PostInput needs the mutex. The
            // condition variable in the other branch releases the lock by itself.
            lock.unlock();
            backend->PumpOnce(timeout);
            lock.lock();
        }
        else
        {
            queueChanged.wait_for(lock, timeout);
        }
        idle = false;
        // False means that nothing was served, whether after a timeout, a wake-up or a spurious
        // wake. Callers check their end condition and call again.
        return false;
    }

    void dispatch(PostedItem& item)
    {
        if (item.input)
        {
            // Checked on delivery, not when posted, because the window may have been disabled or
            // hidden in between. Input that is not allowed is discarded.
            if (inputAllowed(item.msg.hwnd))
                runGuarded(item.input);
            return;
        }
        detail::DispatchToWindow(item.msg.hwnd, item.msg.message, item.msg.wParam, item.msg.lParam);
    }

    // The window and each ancestor must be enabled and visible, so disabling a dialog also blocks
    // its controls. A missing window anywhere in the chain gives false.
    bool inputAllowed(HWND hwnd)
    {
        for (WindowState* state = FindWindowState(hwnd); state; state = FindWindowState(state->parent))
        {
            if (!state->enabled || !state->visible)
                return false;
            if (!state->parent)
                return true;
        }
        return false;
    }

    // Keeps an exception from unwinding the loop, and with it every dialog that is open on top of
    // it.
    static void runGuarded(const std::function<void()>& work)
    {
        try
        {
            work();
        }
        catch (const std::exception& error)
        {
            std::fprintf(stderr, "ERROR: Exception in a UI handler: [%s]\n", error.what());
        }
        catch (...)
        {
            std::fprintf(stderr, "ERROR: Unhandled Exception in a UI handler\n");
        }
    }

    void syncView()
    {
        if (!backend || changed.empty())
            return;
        std::vector<HWND> batch;
        // Emptied before the call, so windows touched during Sync go into the next batch. Without
        // a backend the list is kept and goes to one that is set later.
        batch.swap(changed);
        backend->Sync(batch);
    }

    // Drops what nobody will serve once the UI thread goes: workers waiting on a request get false.
    void releaseUiThread()
    {
        std::lock_guard<std::mutex> lock(mutex);
        hasUiThread = false;
        // Only queued requests are dropped; their callers wake and get false instead of waiting
        // forever.
        for (auto& request : sent)
            request->state = SentRequest::State::Dropped;
        sent.clear();
        posted.clear();
        requestDone.notify_all();
    }
};

Context& Ctx()
{
    static Context* context = new Context; // outlives every thread that may still post at exit
    return *context;
}

// Limits a scope to a C++ block, so it is removed even when the loop's end condition throws. UI
// thread only.
class ScopePush
{
public:
    explicit ScopePush(Scope scope) { Ctx().scopes.push_back(std::move(scope)); }
    ~ScopePush() { Ctx().scopes.pop_back(); }
    ScopePush(const ScopePush&) = delete;
    ScopePush& operator=(const ScopePush&) = delete;
};

// The longest single wait of a loop. An end condition that changes without waking the queue is
// still noticed after about 50 ms.
constexpr std::chrono::milliseconds LoopSlice{50};

} // namespace

// ---- window table

WindowState* FindWindowState(HWND hwnd)
{
    // UI thread only. The pointer stays good until DestroyWindowState; creating other windows does
    // not move it, since the table holds owning pointers.
    if (!hwnd)
        return nullptr;
    auto& windows = Ctx().windows;
    auto found = windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
    return found == windows.end() ? nullptr : found->second.get();
}

// Takes ownership. The parent must be set beforehand, as this is where the window joins its
// parent's children, in the creation order that FindChild searches.
HWND CreateWindowState(std::unique_ptr<WindowState> state)
{
    auto& context = Ctx();
    HWND hwnd = reinterpret_cast<HWND>(context.nextHandle);
    context.nextHandle += 4;
    state->hwnd = hwnd;
    if (WindowState* parent = FindWindowState(state->parent))
        parent->children.push_back(hwnd);
    context.windows[reinterpret_cast<std::uintptr_t>(hwnd)] = std::move(state);
    return hwnd;
}

void DestroyWindowState(HWND hwnd)
{
    WindowState* state = FindWindowState(hwnd);
    if (!state)
        return;
    // A copy, because each child removes itself from this list while it is being destroyed.
    for (HWND child : std::vector<HWND>(state->children))
        DestroyWindowState(child);
    // C++ objects can outlive the window, so their handle is cleared. The comparison spares an
    // object that has since been attached to another window.
    if (state->object && state->object->m_hWnd == hwnd)
        state->object->m_hWnd = nullptr;
    if (state->handleObject)
        state->handleObject->m_hWnd = nullptr;
    if (WindowState* parent = FindWindowState(state->parent))
    {
        auto& siblings = parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());
        if (parent->focus == hwnd)
            parent->focus = nullptr;
    }
    // Keeps a handle that no longer exists out of the next Sync.
    auto& changed = Ctx().changed;
    changed.erase(std::remove(changed.begin(), changed.end(), hwnd), changed.end());
    Ctx().windows.erase(reinterpret_cast<std::uintptr_t>(hwnd));
}

// Three calls before a view update raise the revision by 3 but list the window once.
void Touch(WindowState& state)
{
    ++state.revision;
    auto& changed = Ctx().changed;
    if (std::find(changed.begin(), changed.end(), state.hwnd) == changed.end())
        changed.push_back(state.hwnd);
}

HWND TopLevelOf(HWND hwnd)
{
    for (WindowState* state = FindWindowState(hwnd); state; state = FindWindowState(state->parent))
    {
        if (!state->parent)
            return state->hwnd;
    }
    return nullptr;
}

// Searches direct children only and returns the first match, so with repeated ids the earliest
// created control wins.
HWND FindChild(HWND dialog, int id)
{
    WindowState* state = FindWindowState(dialog);
    if (!state)
        return nullptr;
    for (HWND child : state->children)
    {
        WindowState* control = FindWindowState(child);
        if (!control || control->id != id)
            continue;
        // IDC_STATIC is the default id of a control template and may be shared by other kinds,
        // such as group boxes; only a real static counts for it.
        if (id == IDC_STATIC && control->kind != ControlKind::Static)
            continue;
        return child;
    }
    return nullptr;
}

// ---- threads

bool IsUiThread()
{
    // Takes the mutex, so it must not be called while that is held.
    auto& context = Ctx();
    std::lock_guard<std::mutex> lock(context.mutex);
    return context.hasUiThread && context.uiThread == std::this_thread::get_id();
}

UiThreadScope::UiThreadScope()
{
    auto& context = Ctx();
    std::lock_guard<std::mutex> lock(context.mutex);
    // The first scope claims its thread and releases it at the end. A further scope, nested or on
    // another thread, changes nothing and releases nothing.
    if (!context.hasUiThread)
    {
        context.hasUiThread = true;
        context.uiThread = std::this_thread::get_id();
        m_owns = true;
    }
}

UiThreadScope::~UiThreadScope()
{
    if (m_owns)
        Ctx().releaseUiThread();
}

namespace
{

// Queues the work and blocks until it is done. Returns false if it was dropped, was withdrawn
// after the timeout, or had no UI thread to run on.
bool SubmitAndWait(const std::function<void()>& work, const std::chrono::milliseconds* timeout)
{
    auto& context = Ctx();
    auto request = std::make_shared<SentRequest>();
    request->work = work;
    std::unique_lock<std::mutex> lock(context.mutex);
    if (!context.hasUiThread)
        return false;
    context.sent.push_back(request);
    context.wake();
    auto finished = [&]
    { return request->state == SentRequest::State::Done || request->state == SentRequest::State::Dropped; };
    if (!timeout)
    {
        context.requestDone.wait(lock, finished);
    }
    else if (!context.requestDone.wait_for(lock, *timeout, finished))
    {
        // Not started yet, so it is taken back. The work often captures the caller's locals by
        // reference and must not run after this returns.
        if (request->state == SentRequest::State::Pending)
        {
            auto& queue = context.sent;
            queue.erase(std::remove(queue.begin(), queue.end(), request), queue.end());
            return false;
        }
        // Once running it cannot be withdrawn, for the same reason, so the timeout limits only the
        // wait for the start.
        context.requestDone.wait(lock, finished); // already running: it finishes quickly or owns the UI
    }
    return request->state == SentRequest::State::Done;
}

} // namespace

// On the UI thread the work runs directly, since queuing it there would wait for itself, and its
// exceptions reach the caller. From another thread they are logged on the UI thread and do not
// come back.
bool RunOnUiThread(const std::function<void()>& work)
{
    if (IsUiThread())
    {
        work(); // the view catches up once the current message is done, not after every call
        return true;
    }
    return SubmitAndWait(work, nullptr);
}

bool RunOnUiThreadFor(const std::function<void()>& work, std::chrono::milliseconds timeout)
{
    if (IsUiThread())
    {
        work();
        return true;
    }
    return SubmitAndWait(work, &timeout);
}

// Returns at once without telling whether the input will be accepted; dispatch decides that later.
void PostInput(HWND target, std::function<void()> action)
{
    auto& context = Ctx();
    std::lock_guard<std::mutex> lock(context.mutex);
    PostedItem item;
    item.msg.hwnd = target;
    item.input = std::move(action);
    context.posted.push_back(std::move(item));
    context.wake();
}

// On the UI thread posted messages and input stay queued in order while sent requests are served,
// so no click handler runs in the middle of the waiting one.
void WaitPumping(const std::function<bool()>& done)
{
    if (!IsUiThread())
    {
        while (!done())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
    }
    ScopePush scope(Scope{ScopeKind::JoinOnly, {}});
    while (!done())
        Ctx().serveOne(std::chrono::milliseconds(10));
}

// A plain join on the UI thread could hang: if the other thread is inside SendMessage, it waits
// for the UI thread in turn. A thread that is not joinable counts as finished.
void JoinPumping(boost::thread& thread)
{
    if (!IsUiThread())
    {
        if (thread.joinable())
            thread.join();
        return;
    }
    WaitPumping([&] { return !thread.joinable() || thread.try_join_for(boost::chrono::milliseconds(0)); });
}

void ServePending()
{
    if (!IsUiThread())
        return;
    // Stops when nothing is left that the current scope accepts. The limit of 1000 ends the loop
    // even if handlers keep posting new messages.
    for (int served = 0; served < 1000 && Ctx().serveOne(std::chrono::milliseconds(0), false); ++served)
    {
    }
}

void SyncViewNow()
{
    if (IsUiThread())
        Ctx().syncView();
}

// Call on the UI thread. It sets no scope of its own, so inside another loop it keeps that loop's
// restrictions.
void PumpUntil(const std::function<bool()>& done)
{
    while (!done())
        Ctx().serveOne(LoopSlice);
}

std::vector<MessageBoxRecord> RecordedMessageBoxes()
{
    auto& context = Ctx();
    std::lock_guard<std::mutex> lock(context.mutex);
    return context.messageBoxes;
}

void RecordMessageBox(const MessageBoxRecord& record)
{
    auto& context = Ctx();
    std::lock_guard<std::mutex> lock(context.mutex);
    context.messageBoxes.push_back(record);
}

void ClearRecordedMessageBoxes()
{
    auto& context = Ctx();
    std::lock_guard<std::mutex> lock(context.mutex);
    context.messageBoxes.clear();
}

// The pointer is borrowed: nothing here deletes the backend, so it must stay alive until it is
// replaced.
void SetBackend(Backend* backend)
{
    auto& context = Ctx();
    std::lock_guard<std::mutex> lock(context.mutex);
    context.backend = backend;
}

Backend* CurrentBackend()
{
    auto& context = Ctx();
    std::lock_guard<std::mutex> lock(context.mutex);
    return context.backend;
}

std::vector<ModalInfo> OpenModals()
{
    auto& context = Ctx();
    std::lock_guard<std::mutex> lock(context.mutex);
    std::vector<ModalInfo> result;
    for (const auto& record : context.modals)
        result.push_back(record.info);
    return result;
}

void EndAllModals()
{
    RunOnUiThreadFor(
        []
        {
            // Copied first and called without the lock, because closing a dialog can lead to
            // UnregisterModal, which takes the mutex and changes the list. The request gets
            // through even when the innermost loop is restricted.
            std::vector<std::function<void()>> enders;
            {
                auto& context = Ctx();
                std::lock_guard<std::mutex> lock(context.mutex);
                for (auto& record : context.modals)
                    enders.push_back(record.endWithCancel);
            }
            for (auto& end : enders)
                end();
        },
        std::chrono::milliseconds(2000));
}

bool UiThreadIdle()
{
    auto& context = Ctx();
    std::lock_guard<std::mutex> lock(context.mutex);
    // Posts refused by the current scope do not count as work. With 2 of them waiting the thread
    // is idle; a third makes this false even before the thread wakes.
    return context.idle && context.sent.empty() && context.posted.size() == context.postedWhenIdle;
}

namespace detail
{

void RunModalLoop(HWND dialog, const std::function<bool()>& ended, bool forWorker)
{
    auto& context = Ctx();
    Scope scope;
    const Scope* outer = context.scopes.empty() ? nullptr : &context.scopes.back();
    // A dialog opened while the UI thread is joining must receive its own messages, or nobody
    // could answer it, but other windows stay blocked. Inside a restricted loop it adds itself:
    // dialog A with roots {A} opens B, whose loop uses {A, B}. Otherwise the scope stays at All.
    if (forWorker || (outer && outer->kind == ScopeKind::JoinOnly))
        scope = Scope{ScopeKind::Restricted, {dialog}};
    else if (outer && outer->kind == ScopeKind::Restricted)
    {
        scope = *outer;
        scope.roots.push_back(dialog);
    }
    // May reallocate the scope stack, so outer must not be used from here on.
    ScopePush push(scope);
    while (!ended())
        context.serveOne(LoopSlice);
}

void RegisterModal(const ModalInfo& info, std::function<void()> endWithCancel)
{
    auto& context = Ctx();
    std::lock_guard<std::mutex> lock(context.mutex);
    context.modals.push_back(ModalRecord{info, std::move(endWithCancel)});
}

void UnregisterModal(HWND dialog)
{
    auto& context = Ctx();
    std::lock_guard<std::mutex> lock(context.mutex);
    auto& modals = context.modals;
    modals.erase(std::remove_if(modals.begin(), modals.end(),
                                [&](const ModalRecord& record) { return record.info.hwnd == dialog; }),
                 modals.end());
}

// Matches by window handle and replaces only the description; the closing function from
// RegisterModal stays. Without a match nothing happens.
void UpdateModal(const ModalInfo& info)
{
    auto& context = Ctx();
    std::lock_guard<std::mutex> lock(context.mutex);
    for (auto& record : context.modals)
        if (record.info.hwnd == info.hwnd)
            record.info = info;
}

std::uint64_t NextModalSerial()
{
    auto& context = Ctx();
    std::lock_guard<std::mutex> lock(context.mutex);
    return ++context.modalSerial;
}

// UI thread only. A dialog with a C++ object gets the message through its WindowProc; everything
// else goes to the default control procedure.
LRESULT DispatchToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowState* state = FindWindowState(hwnd);
    if (!state)
        return 0;
    if (state->kind == ControlKind::Dialog && state->object)
        return state->object->WindowProc(message, wParam, lParam);
    return ControlProc(hwnd, message, wParam, lParam);
}

void NotifyParent(HWND control, UINT code)
{
    WindowState* state = FindWindowState(control);
    if (!state || !state->parent)
        return;
    // The id goes into the low word and the code into the high word: id 1001 with code 0x300 gives
    // 0x030003E9. The handler runs before this returns and may destroy the control.
    DispatchToWindow(state->parent, WM_COMMAND, MAKEWPARAM(static_cast<UINT>(state->id), code),
                     reinterpret_cast<LPARAM>(control));
}

void MarkChanged(HWND hwnd)
{
    if (WindowState* state = FindWindowState(hwnd))
        Touch(*state);
}

} // namespace detail
} // namespace platform::ui

using platform::ui::Ctx;

// From another thread this blocks until the handler has finished. The result is 0 when the window
// is gone or there is no UI thread.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    platform::ui::RunOnUiThread([&]
                                { result = platform::ui::detail::DispatchToWindow(hwnd, message, wParam, lParam); });
    return result;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& context = Ctx();
    std::lock_guard<std::mutex> lock(context.mutex);
    // TRUE means queued, not handled. Whether the window exists is not checked here, because the
    // window table belongs to the UI thread.
    if (!context.hasUiThread || !hwnd)
        return FALSE;
    platform::ui::PostedItem item;
    item.msg = MSG{hwnd, message, wParam, lParam};
    context.posted.push_back(std::move(item));
    context.wake();
    return TRUE;
}

UINT RegisterWindowMessage(const char* name)
{
    auto& context = Ctx();
    std::lock_guard<std::mutex> lock(context.mutex);
    auto& table = context.registeredMessages;
    auto found = table.find(name ? name : "");
    if (found != table.end())
        return found->second;
    // Names are not removed, so the table size gives a fresh number each time: the first name gets
    // 0xC000, the second 0xC001. A repeated name returns its earlier value.
    UINT value = 0xC000 + static_cast<UINT>(table.size());
    table.emplace(name ? name : "", value);
    return value;
}

// Asked on the UI thread, which owns the window table. For another thread the answer may be out of
// date on return, and without a UI thread it is FALSE.
BOOL IsWindow(HWND hwnd)
{
    BOOL exists = FALSE;
    platform::ui::RunOnUiThread([&] { exists = platform::ui::FindWindowState(hwnd) != nullptr; });
    return exists;
}
