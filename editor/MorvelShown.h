#pragma once
// Called on the UI thread once the main dialog is up and filled; the program sets it to save a screenshot.

#include <functional>

#include "platform/ui/Win32Types.h"

namespace morvel
{

extern std::function<void(HWND)> MainDialogShown;

} // namespace morvel
