#pragma once
// The progress bar of the view: drawn by the view itself, as a framed bar that fills its whole rectangle. GTK's
// own gauge draws a thin line in the middle of whatever height it is given.

#include <wx/window.h>

namespace platform::ui::wx
{

class ProgressBar : public wxWindow
{
public:
    ProgressBar(wxWindow* parent, const wxPoint& position, const wxSize& size);

    void SetRange(int range);
    void SetValue(int value);
    int GetRange() const { return m_range; }
    int GetValue() const { return m_value; }
    // The part of the client area the fill covers (empty at 0).
    wxRect FilledRect() const;

private:
    void OnPaint(wxPaintEvent& event);

    int m_range = 100;
    int m_value = 0;
};

} // namespace platform::ui::wx
