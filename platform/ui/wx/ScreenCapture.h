#pragma once
// Reads what the X server shows in a screen rectangle, through a connection of its own, so every capture is
// fresh (the toolkit's screen device context can hand back an earlier picture).

#include <vector>

namespace platform::ui::wx
{

// RGB bytes, row by row; false when no display opens or the rectangle lies off the screen.
bool CaptureScreenRect(int left, int top, int width, int height, std::vector<unsigned char>& rgb);

} // namespace platform::ui::wx
