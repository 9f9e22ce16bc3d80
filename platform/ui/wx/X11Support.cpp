/*
 * Copies a rectangle of the root window into packed RGB bytes and, where no window manager
 * announces itself, changes the server's keyboard focus mode. Both public functions open a
 * connection and close it on return, so they share no state and need no order of calls. The
 * capture splits every pixel into three bytes through the colour masks that come with the image.
 */
#include "platform/ui/wx/X11Support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <memory>

namespace platform::ui::wx
{
namespace
{

int ShiftOf(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1UL))
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Scales by the mask's own width, so channels narrower than eight bits still reach 255: mask
// 0xF800 gives shift 11 and maximum 31, and a value of 16 becomes 16 * 255 / 31 = 131. A zero mask
// must return early, or the division would be by zero.
unsigned char Channel(unsigned long pixel, unsigned long mask)
{
    if (!mask)
        return 0;
    const unsigned long value = (pixel & mask) >> ShiftOf(mask);
    const unsigned long maximum = mask >> ShiftOf(mask);
    return static_cast<unsigned char>(value * 255 / maximum);
}

} // namespace

bool CaptureScreenRect(int left, int top, int width, int height, std::vector<unsigned char>& rgb)
{
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display)
        return false;
    const int screen = DefaultScreen(display.get());
    // XGetImage fails hard on a rectangle that leaves the screen: clip first.
    const int right = std::min(left + width, DisplayWidth(display.get(), screen));
    const int bottom = std::min(top + height, DisplayHeight(display.get(), screen));
    left = std::max(left, 0);
    top = std::max(top, 0);
    // A side shortened by the clipping fails here, so a partly visible rectangle is refused, not
    // captured smaller: left -5 with width 10 clips to 0..5, and 5 is not 10.
    if (right <= left || bottom <= top || right - left != width || bottom - top != height)
        return false;
    XImage* image = XGetImage(display.get(), RootWindow(display.get(), screen), left, top, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    rgb.resize(static_cast<std::size_t>(width) * height * 3);
    std::size_t out = 0;
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            const unsigned long pixel = XGetPixel(image, x, y);
            rgb[out++] = Channel(pixel, image->red_mask);
            rgb[out++] = Channel(pixel, image->green_mask);
            rgb[out++] = Channel(pixel, image->blue_mask);
        }
    }
    XDestroyImage(image);
    return true;
}

void LetFocusFollowPointerWithoutWindowManager()
{
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display)
        return;
    const Atom check = XInternAtom(display.get(), "_NET_SUPPORTING_WM_CHECK", True);
    if (check != None)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        // An absent property also returns Success, so only a nonzero item count tells that a
        // window manager is there.
        const bool managed = XGetWindowProperty(display.get(), DefaultRootWindow(display.get()), check, 0, 1, False,
                                                XA_WINDOW, &type, &format, &items, &remaining, &data) == Success &&
                             items > 0;
        if (data)
            XFree(data);
        if (managed)
            return;
    }
    XSetInputFocus(display.get(), PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display.get(), False);
}

} // namespace platform::ui::wx
