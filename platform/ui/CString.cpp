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
    if (!platform::ui::LoadResourceString(id, text))
        return FALSE;
    assign(text);
    return TRUE;
}

CString& CString::Trim()
{
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t first = 0;
    while (first < size() && isSpace((*this)[first]))
        ++first;
    std::size_t last = size();
    while (last > first && isSpace((*this)[last - 1]))
        --last;
    assign(substr(first, last - first));
    return *this;
}

int CString::Find(const char* text, int start) const
{
    if (start < 0 || static_cast<std::size_t>(start) > size())
        return -1;
    auto found = find(text ? text : "", static_cast<std::size_t>(start));
    return found == npos ? -1 : static_cast<int>(found);
}

void CString::MakeUpper()
{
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
