#pragma once
// The character sets a Specific Character Set can name, as the reader and the writer of common/DicomCharset share
// them: their defined terms, the escape sequences that designate them, and how bytes and characters map.

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

#include <iconv.h>

#include "common/DicomCharset.h"

namespace brelam::kova
{

enum class DicomDecoding
{
    Plain,      // the bytes through iconv
    AsciiKept,  // JIS X 0201: bytes below 0x80 are ASCII (iconv would make 0x5C a yen sign), the rest through iconv
    EscapeKept, // a 94x94 set in G0: iconv decodes the escape sequence with the bytes
};

// How one character is written in a set.
enum class DicomEncoding
{
    Ascii,        // the default repertoire: ASCII alone
    SingleByte,   // ASCII, and one byte through iconv (ISO 8859, TIS 620)
    Katakana,     // JIS X 0201: ASCII, and the katakana bytes 0xA1-0xDF
    JisX0208,     // two bytes in G0: EUC-JP's pair without its high bits
    JisX0212,     // two bytes in G0: EUC-JP's 0x8F triple without its lead and high bits
    DoubleByteG1, // ASCII, and two bytes above 0xA0 through iconv (KS X 1001, GB 2312)
    Whole,        // a set that stands alone (UTF-8, GB18030, GBK): every character through iconv
};

struct DicomCharsetEntry
{
    const char* term;          // the defined term without code extensions, or null
    const char* extensionTerm; // the defined term with code extensions, or null
    const char* escapes[2];    // escape sequences that designate the set (second may be null)
    const char* iconvName;
    DicomDecoding decoding;
    bool standAlone; // allows no code extensions
    DicomEncoding encoding;
    const char* encodeName; // iconv's name of what the set's characters are taken from
};

// The default repertoire.
const DicomCharsetEntry* DefaultCharsetEntry();
// The set of a defined term; misspelled separators are mended, and unknown terms give the default repertoire.
const DicomCharsetEntry* CharsetEntryForTerm(const std::string& term);
// The set an escape sequence at the start of bytes designates, and the sequence's length; null when none.
const DicomCharsetEntry* CharsetEntryForEscape(std::string_view bytes, std::size_t& length);

// A delimiter after which a text is read in the first set again: CR, LF, FF and TAB in a text, "^" in a name (a
// name's "=" starts a new component group, which starts in the first set too).
inline bool IsCharsetDelimiter(char c, DicomTextKind kind)
{
    if (c == '\r' || c == '\n' || c == '\f' || c == '\t')
        return kind == DicomTextKind::Text;
    return c == '^' && kind == DicomTextKind::PersonName;
}

// An iconv conversion, closed with the object.
class Iconv
{
public:
    Iconv(const char* to, const char* from) : m_handle(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (Valid())
            iconv_close(m_handle);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool Valid() const { return m_handle != reinterpret_cast<iconv_t>(-1); }

    // Appends the converted bytes; every byte that does not convert becomes U+FFFD (a conversion to UTF-8).
    void Append(std::string_view bytes, std::string& out)
    {
        char* in = const_cast<char*>(bytes.data());
        std::size_t inLeft = bytes.size();
        while (inLeft > 0)
        {
            if (Step(in, inLeft, out) != static_cast<std::size_t>(-1) || errno == E2BIG)
                continue;
            out += "\xEF\xBF\xBD";
            ++in;
            --inLeft;
        }
        Flush(out);
    }

    // The bytes converted whole, with nothing left out or replaced; false when any of them does not convert.
    bool Convert(std::string_view bytes, std::string& out)
    {
        out.clear();
        char* in = const_cast<char*>(bytes.data());
        std::size_t inLeft = bytes.size();
        while (inLeft > 0)
        {
            const std::size_t result = Step(in, inLeft, out);
            // A character replaced by a look-alike counts as irreversible: it is not the text given.
            const bool failed = result == static_cast<std::size_t>(-1) ? errno != E2BIG : result > 0;
            if (failed)
            {
                iconv(m_handle, nullptr, nullptr, nullptr, nullptr);
                return false;
            }
        }
        Flush(out);
        return true;
    }

private:
    // One conversion of what is left, its output appended; iconv's result, with errno as iconv left it (the
    // append may allocate, which is free to change errno).
    std::size_t Step(char*& in, std::size_t& inLeft, std::string& out)
    {
        char buffer[1024];
        char* next = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t result = iconv(m_handle, &in, &inLeft, &next, &outLeft);
        const int error = errno;
        out.append(buffer, static_cast<std::size_t>(next - buffer));
        errno = error;
        return result;
    }

    void Flush(std::string& out)
    {
        char buffer[64];
        char* next = buffer;
        std::size_t outLeft = sizeof buffer;
        iconv(m_handle, nullptr, nullptr, &next, &outLeft);
        out.append(buffer, static_cast<std::size_t>(next - buffer));
    }

    iconv_t m_handle;
};

} // namespace brelam::kova
