/*
 * Edits and compares the kit's byte strings in place. Formatting and replacing build their result
 * apart from the held text and store it at the end, so an argument may point into the string being
 * changed.
 */
#include "platform/sqlkit/SAString.h"
#include "platform/sqlkit/AsciiText.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace
{

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

void SAString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // This pass only measures. It uses up the copy, because a va_list cannot be read twice and the
    // second pass still needs args.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0)
    {
        m_text.clear();
        va_end(args);
        return;
    }
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    m_text.assign(buffer.data(), static_cast<std::size_t>(length));
}

std::size_t SAString::Replace(const SAString& what, const SAString& with)
{
    // An empty search text would match at every position without moving forward, so the loop would
    // never end.
    if (what.m_text.empty())
        return 0;
    std::size_t count = 0;
    std::string result;
    std::size_t from = 0;
    for (std::size_t at = m_text.find(what.m_text); at != std::string::npos; at = m_text.find(what.m_text, from))
    {
        result.append(m_text, from, at - from);
        result += with.m_text;
        // The search goes on in the original text, past the match, so inserted text is never
        // searched: doubling the quote in O'Neil gives O''Neil and a count of 1.
        from = at + what.m_text.size();
        ++count;
    }
    if (count == 0)
        return 0;
    result.append(m_text, from, std::string::npos);
    m_text.swap(result);
    return count;
}

std::size_t SAString::Insert(std::size_t position, const SAString& text)
{
    // std::string::insert throws when the position is past the end, hence the clamp.
    m_text.insert(position < m_text.size() ? position : m_text.size(), text.m_text);
    return m_text.size();
}

SAString& SAString::TrimLeft()
{
    std::size_t first = 0;
    while (first < m_text.size() && IsSpace(m_text[first]))
        ++first;
    m_text.erase(0, first);
    return *this;
}

SAString& SAString::TrimRight()
{
    while (!m_text.empty() && IsSpace(m_text.back()))
        m_text.pop_back();
    return *this;
}

SAString& SAString::TrimRight(char character)
{
    while (!m_text.empty() && m_text.back() == character)
        m_text.pop_back();
    return *this;
}

bool SAString::EqualsNoCase(const SAString& other) const
{
    // Equal lengths also keep the index below valid for both texts.
    if (m_text.size() != other.m_text.size())
        return false;
    for (std::size_t i = 0; i < m_text.size(); ++i)
        if (AsciiLower(m_text[i]) != AsciiLower(other.m_text[i]))
            return false;
    return true;
}
