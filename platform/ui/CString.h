#pragma once
// The dialog layer's text type: a std::string of bytes with the few CString operations dialog code uses.
// Texts are never re-encoded; a view converts them for display only.

#include <string>

#include "platform/ui/Win32Types.h"

class CString : public std::string
{
public:
    CString() = default;
    CString(const char* text) : std::string(text ? text : "") {}
    CString(const std::string& text) : std::string(text) {}
    CString(std::string&& text) : std::string(std::move(text)) {}

    bool IsEmpty() const { return empty(); }
    int GetLength() const { return static_cast<int>(size()); }
    void Empty() { clear(); }
    const char* GetString() const { return c_str(); }
    explicit operator LPCTSTR() const { return c_str(); }

    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // True when the string resource exists (see platform/ui/Resources.h).
    BOOL LoadString(UINT id);
    CString& Trim();
    int Find(const char* text, int start = 0) const;
    CString Left(int count) const { return CString(substr(0, count < 0 ? 0 : count)); }
    CString Mid(int first) const { return first >= GetLength() ? CString() : CString(substr(first)); }
    CString Mid(int first, int count) const
    {
        return first >= GetLength() ? CString() : CString(substr(first, count < 0 ? 0 : count));
    }
    CString Right(int count) const
    {
        return count >= GetLength() ? *this : CString(substr(size() - static_cast<std::size_t>(count < 0 ? 0 : count)));
    }
    int ReverseFind(char c) const
    {
        auto found = rfind(c);
        return found == npos ? -1 : static_cast<int>(found);
    }
    // Replaces every occurrence; the count of replacements.
    int Replace(const char* from, const char* to);
    CString& TrimLeft();
    CString& TrimRight();
    void MakeUpper();
    void MakeLower();
    int CompareNoCase(const char* other) const;
};
