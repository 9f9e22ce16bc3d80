#pragma once
// Message boxes are dialogs of the layer: a static with the text (id 0xFFFF; a view breaks a line wider than the
// box into lines and grows the box to show them all) and the buttons of the type, so a test drives them like any
// other dialog and a view draws them from the same template. Called on a worker, the box opens on the UI thread
// and the worker waits for the answer. Every box is recorded (RecordedMessageBoxes).
//
//   if (AfxMessageBox("Import Scheduler Started ,Are you Sure to quit?", MB_OKCANCEL) == IDOK) ...

#include <functional>
#include <string>

#include "platform/ui/UiThread.h"
#include "platform/ui/Win32Types.h"

namespace platform::ui
{

constexpr int MessageBoxTextId = 0xFFFF;

// Caption null: the program's title (CWinApp::m_pszAppName).
int ShowMessageBox(HWND owner, const std::string& text, const char* caption, UINT type);

// The answer a box gives when nobody can press a button: its default button.
int DefaultAnswer(UINT type);

// For an unattended run without a display: from now on boxes are not shown but answered at once with their
// default button, and report receives each one (to log it). An empty function shows them again.
void SetUnattendedMessageBoxes(std::function<void(const MessageBoxRecord&)> report);

} // namespace platform::ui

int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(const std::string& text, UINT type = MB_OK, UINT helpId = 0);
// The text of a string resource (platform/ui/Resources.h).
int AfxMessageBox(UINT stringId, UINT type = MB_OK, UINT helpId = (UINT)-1);
