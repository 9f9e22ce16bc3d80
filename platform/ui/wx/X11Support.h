#pragma once
// What the view asks of the X server directly, through a connection of its own.

#include <vector>

namespace platform::ui::wx
{

// Reads what the screen shows in a rectangle, fresh every time (the toolkit's screen device context can hand
// back an earlier picture): RGB bytes, row by row; false when no display opens or the rectangle lies off the
// screen.
bool CaptureScreenRect(int left, int top, int width, int height, std::vector<unsigned char>& rgb);

// On an X server without a window manager (Xvfb), a window that took the keyboard focus by a click hands it
// to the root window when it goes, and keys are lost from then on. There the focus follows the pointer
// instead; with a window manager nothing is changed.
void LetFocusFollowPointerWithoutWindowManager();

} // namespace platform::ui::wx
