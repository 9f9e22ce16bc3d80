/*
 * Draws a framed bar whose fill follows a value between 0 and a range of at least 1; the setters
 * clamp to those limits and ask for a repaint on a change, and the paint handler takes the fill
 * from FilledRect.
 */
#include "platform/ui/wx/ProgressBar.h"

#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/settings.h>

namespace platform::ui::wx
{

ProgressBar::ProgressBar(wxWindow* parent, const wxPoint& position, const wxSize& size)
    : wxWindow(parent, wxID_ANY, position, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE)
{
    // The buffered paint context in OnPaint needs this style, which also stops a separate erase
    // before the paint.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &ProgressBar::OnPaint, this);
}

void ProgressBar::SetRange(int range)
{
    range = std::max(1, range);
    if (range == m_range)
        return;
    m_range = range;
    m_value = std::min(m_value, m_range);
    Refresh();
}

void ProgressBar::SetValue(int value)
{
    value = std::clamp(value, 0, m_range);
    if (value == m_value)
        return;
    m_value = value;
    Refresh();
}

wxRect ProgressBar::FilledRect() const
{
    const wxSize size = GetClientSize();
    const int inner = std::max(0, size.GetWidth() - 4);
    // Multiplied as long long so that a large range cannot overflow; the division rounds down, so
    // inner 96, value 1 and range 100 give 0.
    const int width = static_cast<int>(static_cast<long long>(inner) * m_value / m_range);
    return wxRect(2, 2, width, std::max(0, size.GetHeight() - 4));
}

void ProgressBar::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
    dc.DrawRectangle(0, 0, size.GetWidth(), size.GetHeight());
    const wxRect filled = FilledRect();
    if (filled.GetWidth() > 0)
    {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)));
        dc.DrawRectangle(filled);
    }
}

} // namespace platform::ui::wx
