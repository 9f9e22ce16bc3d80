#pragma once
// What the tests of Morvel's main dialog in a real window share: the operator's typing into a field, key by key
// through the X server.

#include <string>

#include "tests/ui/gui/RealWindow.h"

namespace morveltest
{

class MorvelWindowTest : public uitest::RealWindowTest
{
protected:
    // The operator clicks into a field, selects its text and types over it.
    void TypeInto(int id, const std::string& text, int delayMs, HWND dialog = nullptr)
    {
        ClickAt(Rect(Control(id, dialog)));
        ASSERT_EQ(uitest::Shell("xdotool sleep 0.2 key ctrl+a"), 0);
        ASSERT_EQ(uitest::Shell("xdotool type --delay " + std::to_string(delayMs) + " '" + text + "'"), 0);
    }
};

} // namespace morveltest
