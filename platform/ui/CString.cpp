/*
 * Carries out the CString edits directly on the inherited std::string. Null pointers passed as
 * text count as empty, positions are byte offsets, and -1 stands for not found.
 */
#include "platform/ui/CString.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <strings.h>
#include <vector>

#include "platform/ui/Resources.h"

void CString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // Measures on a copy so that args is still unread for the real pass. The text is assigned
    // last, so an argument may point into this same string.
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0)
    {
        va_end(args);
        clear();
        return;
    }
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    assign(buffer.data(), static_cast<std::size_t>(length));
}

BOOL CString::LoadString(UINT id)
{
    std::string text;
    // A missing resource leaves the present text as it was.
    if (!platform::ui::LoadResourceString(id, text))
        return FALSE;
    assign(text);
    return TRUE;
}

namespace
{

bool IsSpace(char c)
{
    // The cast matters for bytes above 127, which may be negative as char and are then undefined
    // input for isspace.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

CString& CString::TrimLeft()
{
    std::size_t first = 0;
    while (first < size() && IsSpace((*this)[first]))
        ++first;
    erase(0, first);
    return *this;
}

CString& CString::TrimRight()
{
    std::size_t last = size();
    while (last > 0 && IsSpace((*this)[last - 1]))
        --last;
    erase(last);
    return *this;
}

CString& CString::Trim()
{
    return TrimRight().TrimLeft();
}

int CString::Replace(const char* from, const char* to)
{
    const std::string needle = from ? from : "";
    const std::string replacement = to ? to : "";
    if (needle.empty())
        return 0;
    int count = 0;
    // The search resumes behind the inserted text, so replacing "a" with "aa" ends: "aba" becomes
    // "aabaa" with a count of 2.
    for (std::size_t position = find(needle); position != npos; position = find(needle, position + replacement.size()))
    {
        replace(position, needle.size(), replacement);
        ++count;
    }
    return count;
}

int CString::Find(const char* text, int start) const
{
    // A start equal to the length is allowed; an empty search text is found there.
    if (start < 0 || static_cast<std::size_t>(start) > size())
        return -1;
    auto found = find(text ? text : "", static_cast<std::size_t>(start));
    return found == npos ? -1 : static_cast<int>(found);
}

void CString::MakeUpper()
{
    // Works byte by byte, so the length never changes.
    for (auto& c : *this)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

void CString::MakeLower()
{
    for (auto& c : *this)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

int CString::CompareNoCase(const char* other) const
{
    return strcasecmp(c_str(), other ? other : "");
}
