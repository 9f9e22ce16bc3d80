#pragma once
// The kit's text: a byte string (UTF-8 on this platform) with the few edits the database layer needs.
//
//   SAString literal = value;
//   literal.Replace("'", "''");
//   literal.Insert(0, "'");

#include <cstddef>
#include <string>

class SAString
{
public:
    SAString() = default;
    SAString(const char* text) : m_text(text ? text : "") {}
    SAString(const char* text, std::size_t length) : m_text(text, length) {}
    SAString(std::string text) : m_text(std::move(text)) {}

    const char* GetMultiByteChars() const { return m_text.c_str(); }
    const char* c_str() const { return m_text.c_str(); }
    const std::string& str() const { return m_text; }
    std::size_t GetLength() const { return m_text.size(); }
    bool IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }

    // printf-style; the format must be the program's own text, never an outside one.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Replaces every occurrence of what; the number replaced.
    std::size_t Replace(const SAString& what, const SAString& with);
    // Inserts text before position (clamped to the length); the new length.
    std::size_t Insert(std::size_t position, const SAString& text);
    SAString& TrimLeft();
    SAString& TrimRight();
    SAString& TrimRight(char character);

    // Equal when the texts match with ASCII letters compared without regard to case.
    bool EqualsNoCase(const SAString& other) const;

    SAString& operator+=(const SAString& other)
    {
        m_text += other.m_text;
        return *this;
    }
    friend SAString operator+(SAString left, const SAString& right) { return left += right; }
    friend bool operator==(const SAString& left, const SAString& right) { return left.m_text == right.m_text; }
    friend bool operator!=(const SAString& left, const SAString& right) { return left.m_text != right.m_text; }
    friend bool operator<(const SAString& left, const SAString& right) { return left.m_text < right.m_text; }

private:
    std::string m_text;
};
