#pragma once
// Keys for the characters outside ASCII that a test types with xdotool. Xvfb's keyboard has keys for ASCII only;
// xdotool then binds a spare key for each other character just before pressing it, and the toolkit may read that
// press before it has seen the new binding, so the character is lost now and then. While this object lives, each
// such character of the text has a spare key of its own, bound before the typing starts, as on a keyboard that
// has the key.
//
//   uitest::KeysForText keys("M\xC3\xBCller^Zo\xC3\xAB");
//   Shell("xdotool type 'M\xC3\xBCller^Zo\xC3\xAB'");
//
// Link X11::X11.

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace uitest
{

class KeysForText
{
public:
    explicit KeysForText(const std::string& utf8) : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        int first = 0, last = 0, perKey = 0;
        XDisplayKeycodes(m_display, &first, &last);
        KeySym* map = XGetKeyboardMapping(m_display, static_cast<KeyCode>(first), last - first + 1, &perKey);
        auto unused = [&](int code)
        {
            for (int i = 0; i < perKey; ++i)
                if (map[(code - first) * perKey + i] != NoSymbol)
                    return false;
            for (KeyCode bound : m_bound)
                if (bound == code)
                    return false;
            return true;
        };
        std::vector<KeySym> handled;
        for (const char32_t character : CodePoints(utf8))
        {
            // X's keysym of a character: its Latin-1 code, or the Unicode range's.
            const KeySym keysym = character < 0x100 ? character : 0x01000000 | character;
            if (character < 0x80 || std::find(handled.begin(), handled.end(), keysym) != handled.end() ||
                XKeysymToKeycode(m_display, keysym) != 0)
                continue;
            handled.push_back(keysym);
            int code = last;
            while (code >= first && !unused(code))
                --code;
            if (code < first)
                break;
            KeySym both[2] = {keysym, keysym};
            XChangeKeyboardMapping(m_display, code, 2, both, 1);
            m_bound.push_back(static_cast<KeyCode>(code));
            XSync(m_display, False);
        }
        XFree(map);
        // The toolkit reloads its keyboard map when the server tells it of the change.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    ~KeysForText()
    {
        if (!m_display)
            return;
        for (KeyCode code : m_bound)
        {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(m_display, code, 2, none, 1);
        }
        XSync(m_display, False);
        XCloseDisplay(m_display);
    }

    KeysForText(const KeysForText&) = delete;
    KeysForText& operator=(const KeysForText&) = delete;

private:
    static std::vector<char32_t> CodePoints(const std::string& utf8)
    {
        std::vector<char32_t> points;
        for (std::size_t i = 0; i < utf8.size();)
        {
            const auto lead = static_cast<unsigned char>(utf8[i]);
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            char32_t point = length == 1 ? lead : lead & (0x3F >> (length - 1));
            for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
                point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
            points.push_back(point);
            i += length;
        }
        return points;
    }

    Display* m_display;
    std::vector<KeyCode> m_bound;
};

} // namespace uitest
