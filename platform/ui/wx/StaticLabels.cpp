// What a static shows of its text when the text is wider than its box: a wrapping static (SS_EDITCONTROL) breaks
// it into lines, long words such as paths included, and its dialog grows to show them all; a path static
// (SS_PATHELLIPSIS) shortens it in the middle, visibly, and keeps the whole text in its tooltip.

#include <algorithm>
#include <vector>

#include <wx/dialog.h>
#include <wx/stattext.h>

#include "platform/ui/wx/WxViewImpl.h"

namespace platform::ui::wx
{
namespace
{

// GTK lays a label out with its own padding: a line measured a few pixels short of the box still fits it.
constexpr int Slack = 4;

int TextWidth(const wxWindow& window, const wxString& text)
{
    int width = 0, height = 0;
    window.GetTextExtent(text, &width, &height);
    return width;
}

// The height of text's lines, an empty one as high as any.
int TextHeight(const wxWindow& window, const wxString& text)
{
    int height = 0;
    std::size_t start = 0;
    while (true)
    {
        const std::size_t end = text.find('\n', start);
        const wxString line = text.Mid(start, end == wxString::npos ? wxString::npos : end - start);
        int lineWidth = 0, lineHeight = 0;
        window.GetTextExtent(line.empty() ? wxString("Ag") : line, &lineWidth, &lineHeight);
        height += lineHeight;
        if (end == wxString::npos)
            return height;
        start = end + 1;
    }
}

// The longest start of text that fits width, at least minimum + 1 characters; ending after a "/" or "\\" where
// one lies beyond minimum (a path breaks between its folders).
std::size_t FittingStart(const wxWindow& window, const wxString& text, int width, std::size_t minimum = 0)
{
    std::size_t low = minimum + 1, high = text.length();
    while (low < high)
    {
        const std::size_t middle = (low + high + 1) / 2;
        if (TextWidth(window, text.Left(middle)) <= width)
            low = middle;
        else
            high = middle - 1;
    }
    const std::size_t separator = text.Left(low).find_last_of("/\\");
    return separator != wxString::npos && separator > minimum ? separator + 1 : low;
}

// One line of text broken into lines at blanks; a word wider than a line begins where the line has room and is
// broken where FittingStart says.
wxString WrappedParagraph(const wxWindow& window, const wxString& paragraph, int width)
{
    std::vector<wxString> lines;
    wxString line;
    bool started = false;
    std::size_t start = 0;
    while (true)
    {
        const std::size_t blank = paragraph.find(' ', start);
        wxString word = paragraph.Mid(start, blank == wxString::npos ? wxString::npos : blank - start);
        const wxString candidate = started ? line + " " + word : word;
        if (TextWidth(window, candidate) <= width)
            line = candidate;
        else if (TextWidth(window, word) <= width)
        {
            lines.push_back(line);
            line = word;
        }
        else
        {
            // What fits after the line's text, if anything does, and the rest on lines of their own.
            const std::size_t kept = started ? line.length() + 1 : 0;
            if (started && TextWidth(window, candidate.Left(kept + 1)) > width)
            {
                lines.push_back(line);
                line = word;
            }
            else
                line = candidate;
            std::size_t minimum = started && line == candidate ? kept : 0;
            while (line.length() > 1 && TextWidth(window, line) > width)
            {
                const std::size_t fits = FittingStart(window, line, width, minimum);
                lines.push_back(line.Left(fits));
                line = line.Mid(fits);
                minimum = 0;
            }
        }
        started = true;
        if (blank == wxString::npos)
            break;
        start = blank + 1;
    }
    lines.push_back(line);
    wxString wrapped;
    for (std::size_t index = 0; index < lines.size(); ++index)
        wrapped += (index ? "\n" : "") + lines[index];
    return wrapped;
}

bool WrapsText(const WindowState& state)
{
    return state.kind == ControlKind::Static && (state.style & SS_EDITCONTROL);
}

wxString WrappedText(const wxWindow& window, const wxString& text, int width)
{
    width = std::max(1, width - Slack);
    wxString wrapped;
    std::size_t start = 0;
    while (true)
    {
        const std::size_t end = text.find('\n', start);
        wrapped +=
            WrappedParagraph(window, text.Mid(start, end == wxString::npos ? wxString::npos : end - start), width);
        if (end == wxString::npos)
            break;
        wrapped += '\n';
        start = end + 1;
    }
    return wrapped;
}

wxString PathShortened(const wxWindow& window, const wxString& path, int width)
{
    width = std::max(1, width - Slack);
    if (TextWidth(window, path) <= width)
        return path;
    const wxString ellipsis = wxString::FromUTF8("\u2026");
    // The folder's own name stays whole where it can, with as much of the path's start as fits before it.
    const std::size_t lastSlash = path.rfind('/');
    wxString tail = lastSlash == wxString::npos || lastSlash == 0 ? wxString() : path.Mid(lastSlash);
    if (TextWidth(window, ellipsis + tail) > width)
        tail.clear();
    std::size_t head = 0, tailLength = tail.length();
    auto fits = [&](std::size_t headLength, std::size_t tailChars)
    { return TextWidth(window, path.Left(headLength) + ellipsis + path.Right(tailChars)) <= width; };
    if (tail.empty())
    {
        // Both ends of the path, the same number of characters from each.
        while (head < path.length() / 2 && fits(head + 1, head + 1))
            ++head;
        tailLength = head;
    }
    else
        while (head + tailLength < path.length() && fits(head + 1, tailLength))
            ++head;
    return path.Left(head) + ellipsis + path.Right(tailLength);
}

} // namespace

wxString LabelText(const WindowState& state, const wxStaticText& label)
{
    const wxString text = ShownText(state);
    const int width = label.GetSize().GetWidth();
    if (WrapsText(state))
        return WrappedText(label, text, width);
    if (state.style & SS_PATHELLIPSIS)
        return PathShortened(label, text, width);
    return text;
}

void SetLabel(const WindowState& state, wxStaticText& label)
{
    const wxString shown = LabelText(state, label);
    if (label.GetLabelText() != shown)
        label.SetLabelText(shown);
    const wxString whole = ShownText(state);
    const wxString tip = shown != whole && !WrapsText(state) ? whole : wxString();
    if (label.GetToolTipText() != tip)
    {
        if (tip.empty())
            label.UnsetToolTip();
        else
            label.SetToolTip(tip);
    }
}

void GrowToWrappedText(wxDialog& dialog, const std::vector<wxWindow*>& children,
                       const std::vector<const WindowState*>& states)
{
    for (std::size_t index = 0; index < children.size(); ++index)
    {
        auto* label = dynamic_cast<wxStaticText*>(children[index]);
        if (!label || !WrapsText(*states[index]))
            continue;
        const int needed = TextHeight(*label, label->GetLabelText());
        const wxRect box = label->GetRect();
        const int grow = needed - box.GetHeight();
        if (grow <= 0)
            continue;
        // What lies below the text moves down with its end.
        for (wxWindow* other : children)
            if (other && other != label && other->GetPosition().y >= box.GetBottom())
                other->Move(other->GetPosition() + wxPoint(0, grow));
        label->SetSize(box.GetWidth(), needed);
        dialog.SetClientSize(dialog.GetClientSize() + wxSize(0, grow));
    }
}

} // namespace platform::ui::wx
