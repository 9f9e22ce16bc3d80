#pragma once
// Inside the layer: the loops and the window procedure dispatch that CDialog builds on.

#include <functional>

#include "platform/ui/UiThread.h"

namespace platform::ui::detail
{

// Runs the UI thread's loop until ended() holds. A loop for a worker's request serves sent requests and the
// messages of the dialog's own windows (and of dialogs it opens); any other loop inside a restricted one
// stays restricted.
void RunModalLoop(HWND dialog, const std::function<bool()>& ended, bool forWorker);

// The open-modal list that the driver and EndAllModals read.
void RegisterModal(const ModalInfo& info, std::function<void()> endWithCancel);
void UnregisterModal(HWND dialog);
void UpdateModal(const ModalInfo& info);
std::uint64_t NextModalSerial();

// Sends to the window procedure of a window on the UI thread; 0 for a window that is gone.
LRESULT DispatchToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The default procedure of a control (ControlProc.cpp).
LRESULT ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Sends WM_COMMAND with the control's id and a notification code to its dialog.
void NotifyParent(HWND control, UINT code);

// Moves the keyboard focus inside a dialog: the edit that loses it gets EN_KILLFOCUS.
void SetFocusTo(HWND control);

// Marks the view out of date for a window (UI thread).
void MarkChanged(HWND hwnd);

} // namespace platform::ui::detail
