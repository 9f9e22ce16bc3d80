/*
 * Turns script text into a flat list of tokens, each with its position and whether a line ended
 * before it. One cursor walks the text from front to back: blanks and comments are skipped, the
 * next character picks a scanning routine, and that routine fills the token and leaves the cursor
 * just past it. Nothing here knows keywords or grammar, and expressions embedded in strings are
 * cut out as raw text with a position of their own. The first error throws, so a caller gets the
 * complete list or none.
 */
#include "platform/script/ScriptLexer.h"

#include "platform/script/ScriptError.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

namespace brelam::kova::script
{

namespace
{

// The first entry that matches wins, so a longer operator must stand before each of its prefixes.
// With "<" ahead of "<<=", the text "a <<= 1" would break up into "<", "<" and "=".
const char* const kPunctuators[] = {
    "<<=", ">>=", "..", "::", ":=", "==", "!=", "<=", ">=", "&&", "||", "<<", ">>", "++", "--", "+=",
    "-=",  "*=",  "/=", "%=", "&=", "|=", "^=", "+",  "-",  "*",  "/",  "%",  "<",  ">",  "=",  "!",
    "~",   "&",   "|",  "^",  "?",  ":",  ";",  ",",  ".",  "(",  ")",  "[",  "]",  "{",  "}",
};

// One pass over one text. The cursor moves through Next(), which keeps line and column in step
// with the index; the byte order mark is the exception, as it takes up no column.
class Lexer
{
public:
    // Counting starts at base rather than at 1:1, so text cut out of a larger script can report
    // positions in that script.
    Lexer(std::string_view text, const std::string& evalName, SourcePos base)
        : m_text(text), m_name(evalName), m_line(base.line), m_column(base.column)
    {
    }

    // The list ends with a token whose type is never set here; it carries the end position and the
    // newline flag, so a reader can report an error at the end of the text.
    std::vector<Token> Run()
    {
        std::vector<Token> tokens;
        bool newline = false;
        if (m_text.substr(0, 3) == "\xEF\xBB\xBF")
            m_index = 3; // a UTF-8 byte order mark, as Windows editors write it
        // SkipLine stops before the line break, so the first real token after a "#!" line still
        // gets newlineBefore.
        if (m_text.substr(m_index, 2) == "#!")
            SkipLine();
        for (;;)
        {
            newline |= SkipSpace();
            Token token;
            token.pos = Pos();
            token.newlineBefore = newline;
            newline = false;
            if (AtEnd())
            {
                tokens.push_back(std::move(token));
                return tokens;
            }
            // The casts to unsigned char matter: the <cctype> functions are undefined for negative
            // values, which bytes from 0x80 up have where char is signed. The quote and number
            // tests come before LexPunct because it is the fallback that rejects whatever it
            // doesn't know.
            char c = Peek();
            if (std::isalpha(static_cast<unsigned char>(c)) || c == '_')
                LexIdentifier(token);
            else if (std::isdigit(static_cast<unsigned char>(c)) ||
                     (c == '.' && std::isdigit(static_cast<unsigned char>(Peek(1))))) // .6 is 0.6
                LexNumber(token);
            else if (c == '"')
                LexString(token);
            else if (c == '\'')
                LexChar(token);
            else if (c == '`')
                LexBacktick(token);
            else
                LexPunct(token);
            tokens.push_back(std::move(token));
        }
    }

private:
    bool AtEnd() const { return m_index >= m_text.size(); }
    // Past the end this gives '\0', which lets callers look ahead without a bounds check. A NUL
    // byte in the text looks the same, so only AtEnd() can tell the two apart.
    char Peek(std::size_t ahead = 0) const { return m_index + ahead < m_text.size() ? m_text[m_index + ahead] : '\0'; }
    SourcePos Pos() const { return SourcePos{m_line, m_column}; }

    // The character at the cursor for a message: a whole UTF-8 sequence (half of one would spoil the message's
    // text), or a byte that starts none as \xNN.
    std::string CharacterHere() const
    {
        // Length comes from the lead byte, and 0 means no valid sequence starts here. For E2 82 AC
        // the lead gives 3, both following bytes lie in 80..BF, and the three bytes are returned
        // together.
        const auto lead = static_cast<unsigned char>(Peek());
        std::size_t length = lead < 0x80   ? 1
                             : lead < 0xC2 ? 0
                             : lead < 0xE0 ? 2
                             : lead < 0xF0 ? 3
                             : lead < 0xF5 ? 4
                                           : 0;
        // The second byte's range leaves out overlong forms, surrogates and code points beyond U+10FFFF.
        const unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        for (std::size_t k = 1; k < length; ++k)
        {
            // In a sequence cut off by the end of the text Peek gives '\0', which is below 0x80
            // and so fails the range test. Setting length to 0 also ends the loop.
            const auto next = static_cast<unsigned char>(Peek(k));
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                length = 0;
        }
        // Control characters and DEL are valid UTF-8 but would be invisible in a message, so they
        // take the \xNN form too.
        if (length > 0 && lead >= 0x20 && lead != 0x7F)
            return std::string(m_text.substr(m_index, length));
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", lead);
        return escaped;
    }

    // Has no bounds check: the caller must know that a character is left. Columns count bytes, so
    // a two-byte character advances the column by 2, and a tab by 1.
    char Next()
    {
        char c = m_text[m_index++];
        if (c == '\n')
        {
            ++m_line;
            m_column = 1;
        }
        else
        {
            ++m_column;
        }
        return c;
    }

    [[noreturn]] void Fail(const std::string& reason, SourcePos pos) const
    {
        throw ScriptError(reason, m_name, pos.line, pos.column);
    }

    // Leaves the '\n' unread, so that SkipSpace sees it and records the line end.
    void SkipLine()
    {
        while (!AtEnd() && Peek() != '\n')
            Next();
    }

    // Skips blanks and comments; true when a line ended on the way.
    bool SkipSpace()
    {
        bool newline = false;
        while (!AtEnd())
        {
            char c = Peek();
            if (c == '\n')
            {
                newline = true;
                Next();
            }
            else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v')
            {
                Next();
            }
            else if (c == '/' && Peek(1) == '/')
            {
                SkipLine();
            }
            else if (c == '/' && Peek(1) == '*')
            {
                SourcePos start = Pos();
                Next();
                Next();
                while (!(Peek() == '*' && Peek(1) == '/'))
                {
                    // Peek never yields '*' past the end, so without this test the loop would run
                    // on and Next would read outside the text. The error points to where the
                    // comment opened.
                    if (AtEnd())
                        Fail("Unclosed block comment", start);
                    // A line break inside a block comment counts as one between the tokens around
                    // it.
                    if (Next() == '\n')
                        newline = true;
                }
                Next();
                Next();
            }
            else
            {
                break;
            }
        }
        return newline;
    }

    // Digits are accepted from the first step on because Run comes here only for a letter or an
    // underscore. Keywords come out as Ident as well.
    void LexIdentifier(Token& token)
    {
        token.type = Tok::Ident;
        std::size_t start = m_index;
        while (!AtEnd() && (std::isalnum(static_cast<unsigned char>(Peek())) || Peek() == '_'))
            Next();
        token.text.assign(m_text.substr(start, m_index - start));
    }

    void LexPunct(Token& token)
    {
        for (const char* p : kPunctuators)
        {
            std::size_t n = std::strlen(p);
            if (m_text.substr(m_index, n) == p)
            {
                token.type = Tok::Punct;
                token.text = p;
                for (std::size_t i = 0; i < n; ++i)
                    Next();
                return;
            }
        }
        Fail("Unexpected character '" + CharacterHere() + "'", token.pos);
    }

    // Keeps the text between the backticks as it stands, with no escapes. It may be empty but
    // can't span lines.
    void LexBacktick(Token& token)
    {
        Next();
        std::size_t start = m_index;
        while (!AtEnd() && Peek() != '`' && Peek() != '\n')
            Next();
        if (Peek() != '`')
            Fail("Missing closing backtick", token.pos);
        token.type = Tok::Backtick;
        token.text.assign(m_text.substr(start, m_index - start));
        Next();
    }

    static int DigitValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        // Larger than each radix in use, so the caller's "digit >= radix" test refuses it.
        return 99;
    }

    // Scans digits, then an optional fraction and exponent, then the suffix letters, and only
    // afterwards decides what they mean. Signs are not part of a literal: "-5" is the token "-"
    // followed by 5.
    void LexNumber(Token& token)
    {
        token.type = Tok::Number;
        std::size_t start = m_index;
        int radix = 10;
        if (Peek() == '0' && (Peek(1) == 'x' || Peek(1) == 'X'))
        {
            radix = 16;
            Next();
            Next();
        }
        else if (Peek() == '0' && (Peek(1) == 'b' || Peek(1) == 'B'))
        {
            radix = 2;
            Next();
            Next();
        }
        else if (Peek() == '0' && std::isdigit(static_cast<unsigned char>(Peek(1))))
        {
            // Only a guess so far: "017" is octal 15, but "08.5" is the decimal fraction 8.5. This
            // is why the scan below takes 8 and 9 too and leaves their refusal to the integer
            // conversion.
            radix = 8;
        }

        std::size_t digitsStart = m_index;
        while (!AtEnd() && (radix == 16 ? std::isxdigit(static_cast<unsigned char>(Peek()))
                                        : std::isdigit(static_cast<unsigned char>(Peek()))))
            Next();
        bool isFloat = false;
        if (radix == 10 || radix == 8)
        {
            // The dot belongs to the number only if a digit follows. So "1..5" gives 1, ".." and
            // 5, and in "1.x" the dot stays a token of its own.
            if (Peek() == '.' && std::isdigit(static_cast<unsigned char>(Peek(1))))
            {
                isFloat = true;
                Next();
                while (std::isdigit(static_cast<unsigned char>(Peek())))
                    Next();
            }
            // An exponent needs at least one digit after the e and its optional sign. Otherwise
            // the e is left to be read as a suffix, and "1e" fails as an invalid one.
            if ((Peek() == 'e' || Peek() == 'E') &&
                (std::isdigit(static_cast<unsigned char>(Peek(1))) ||
                 ((Peek(1) == '+' || Peek(1) == '-') && std::isdigit(static_cast<unsigned char>(Peek(2))))))
            {
                isFloat = true;
                Next();
                if (Peek() == '+' || Peek() == '-')
                    Next();
                while (std::isdigit(static_cast<unsigned char>(Peek())))
                    Next();
            }
        }
        std::string digits(m_text.substr(radix == 10 || radix == 8 ? start : digitsStart,
                                         m_index - (radix == 10 || radix == 8 ? start : digitsStart)));
        // Lower-cased, so 10UL and 10ul are the same. A hexadecimal literal has already taken a
        // trailing F as a digit by now.
        std::string suffix;
        while (!AtEnd() && std::isalpha(static_cast<unsigned char>(Peek())))
            suffix += static_cast<char>(std::tolower(static_cast<unsigned char>(Next())));
        // Without this test "1_000" or "1u2" would quietly split into a number and another token.
        if (std::isdigit(static_cast<unsigned char>(Peek())) || Peek() == '_')
            Fail("Invalid number", token.pos);

        if (isFloat)
        {
            if (!suffix.empty() && suffix != "f" && suffix != "l")
                Fail("Invalid suffix on floating-point number", token.pos);
            // from_chars, not strtod: the process locale must not change what a literal means.
            double d = 0;
            std::from_chars(digits.data(), digits.data() + digits.size(), d);
            token.number = Number::Of(d);
            if (suffix == "f")
                token.number = token.number.ConvertTo(NumType::Float);
            return;
        }

        // Drops the leading 0 that marks octal; at least one digit follows it.
        if (radix == 8)
            digits = digits.substr(1);
        if (digits.empty())
        {
            if (radix != 8)
                Fail("Invalid number", token.pos);
            digits = "0";
        }
        std::uint64_t value = 0;
        const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        for (char c : digits)
        {
            int digit = DigitValue(c);
            // Catches digits the scan let through for the wrong radix, such as the 2 in 0b12 or
            // the 9 in 019.
            if (digit >= radix)
                Fail("Invalid digit in number", token.pos);
            // Tests before multiplying, since unsigned arithmetic would wrap silently. At the
            // decimal limit 18446744073709551615, value is 1844674407370955161 before the last
            // digit: a 5 gives exactly that bound and passes, while a 6 lowers the bound by one
            // and fails.
            if (value > (max - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(radix))
                Fail("Integer literal too large", token.pos);
            value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        }
        token.number = IntegerLiteral(value, radix != 10, suffix, token.pos);
    }

    // C++'s choice of type for an integer literal: the first of the candidate types that holds it.
    Number IntegerLiteral(std::uint64_t value, bool nonDecimal, const std::string& suffix, SourcePos pos)
    {
        // Order decides the result. With a 32-bit Int, 0x80000000 doesn't fit its 31 value bits
        // and becomes UInt, while decimal 2147483648 never tries UInt and goes on to Long.
        std::vector<NumType> candidates;
        if (suffix.empty())
            candidates = nonDecimal ? std::vector<NumType>{NumType::Int, NumType::UInt, NumType::Long, NumType::ULong}
                                    : std::vector<NumType>{NumType::Int, NumType::Long, NumType::ULong};
        else if (suffix == "u")
            candidates = {NumType::UInt, NumType::ULong};
        else if (suffix == "l")
            candidates = nonDecimal ? std::vector<NumType>{NumType::Long, NumType::ULong}
                                    : std::vector<NumType>{NumType::Long, NumType::ULong};
        else if (suffix == "ul" || suffix == "lu")
            candidates = {NumType::ULong};
        else if (suffix == "ll")
            candidates = {NumType::LongLong, NumType::ULongLong};
        else if (suffix == "ull" || suffix == "llu")
            candidates = {NumType::ULongLong};
        else
            Fail("Invalid suffix on integer literal", pos);
        for (NumType type : candidates)
        {
            // A signed type loses one bit to the sign. The test for 64 must come first, because
            // shifting a 64-bit value by 64 is undefined.
            int bits = NumTypeBits(type) - (IsSigned(type) ? 1 : 0);
            if (bits >= 64 || value < (std::uint64_t(1) << bits))
            {
                Number n;
                n.type = type;
                n.u = value;
                return n;
            }
        }
        Fail("Integer literal too large", pos);
    }

    // One character of a quoted literal, with its escape resolved; appends UTF-8 for \u and \U.
    void LexEscapedChar(std::string& out, SourcePos literalPos)
    {
        // The caller must have ruled out the end of the text. A multi-byte UTF-8 character passes
        // through one byte per call, unchanged.
        char c = Next();
        if (c != '\\')
        {
            out += c;
            return;
        }
        if (AtEnd())
            Fail("Unclosed quoted string", literalPos);
        SourcePos escapePos = Pos();
        char e = Next();
        switch (e)
        {
        case 'n':
            out += '\n';
            return;
        case 't':
            out += '\t';
            return;
        case 'r':
            out += '\r';
            return;
        case 'a':
            out += '\a';
            return;
        case 'b':
            out += '\b';
            return;
        case 'f':
            out += '\f';
            return;
        case 'v':
            out += '\v';
            return;
        case '\\':
        case '"':
        case '\'':
        // An escaped dollar is consumed here together with its backslash, so LexString never sees
        // "${" in "\${x}" and keeps it as plain text.
        case '$':
        case '?':
            out += e;
            return;
        case 'x':
        {
            unsigned value = 0;
            int count = 0;
            while (count < 2 && std::isxdigit(static_cast<unsigned char>(Peek())))
            {
                value = value * 16 + static_cast<unsigned>(DigitValue(Next()));
                ++count;
            }
            if (count == 0)
                Fail("Invalid \\x escape", escapePos);
            out += static_cast<char>(value);
            return;
        }
        case 'u':
        case 'U':
        {
            // Exactly 4 or 8 digits are required; eight hex digits just fill the 32 bits of code.
            int want = e == 'u' ? 4 : 8;
            std::uint32_t code = 0;
            for (int k = 0; k < want; ++k)
            {
                if (!std::isxdigit(static_cast<unsigned char>(Peek())))
                    Fail("Invalid unicode escape", escapePos);
                code = code * 16 + static_cast<std::uint32_t>(DigitValue(Next()));
            }
            AppendUtf8(out, code, escapePos);
            return;
        }
        default:
            if (e >= '0' && e <= '7')
            {
                // Up to three octal digits in all, so "\101" is 65, "A". Three digits can reach
                // 511, which the mask cuts to a byte: "\777" becomes 255.
                unsigned value = static_cast<unsigned>(e - '0');
                for (int k = 0; k < 2 && Peek() >= '0' && Peek() <= '7'; ++k)
                    value = value * 8 + static_cast<unsigned>(Next() - '0');
                out += static_cast<char>(value & 0xFF);
                return;
            }
            Fail(std::string("Unknown escaped sequence '\\") + e + "'", escapePos);
        }
    }

    void AppendUtf8(std::string& out, std::uint32_t code, SourcePos pos)
    {
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            Fail("Invalid unicode code point", pos);
        if (code < 0x80)
        {
            out += static_cast<char>(code);
        }
        else if (code < 0x800)
        {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
        else if (code < 0x10000)
        {
            // For U+20AC: 0x20AC >> 12 is 2, giving E2; the middle six bits are 2, giving 82; the
            // low six are 0x2C, giving AC.
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Splits the literal into parts in source order: "a${b}c" gives the text a, the expression b
    // and the text c. Escapes are resolved in text parts only, and a string may run over several
    // lines.
    void LexString(Token& token)
    {
        token.type = Tok::String;
        Next(); // opening quote
        StringPart literal;
        literal.pos = Pos();
        for (;;)
        {
            if (AtEnd())
                Fail("Unclosed quoted string", token.pos);
            char c = Peek();
            if (c == '"')
            {
                Next();
                break;
            }
            if (c == '$' && Peek(1) == '{')
            {
                // Empty text between expressions is dropped, so "${a}${b}" has two parts. The
                // fresh StringPart is needed because the old one may have been moved from.
                if (!literal.text.empty())
                    token.parts.push_back(std::move(literal));
                literal = StringPart();
                Next();
                Next();
                StringPart expression;
                expression.isExpression = true;
                expression.pos = Pos();
                // Counts open braces so that an expression may contain its own: in "${ {1} }"
                // depth goes 1, 2, 1, 0, and only the last brace ends it. Braces inside single
                // quotes are not counted.
                int depth = 1;
                char quote = 0;
                for (;;)
                {
                    if (AtEnd())
                        Fail("Unclosed in-string eval", token.pos);
                    char d = Peek();
                    if (quote)
                    {
                        if (d == '\\')
                        {
                            // Copies the backslash here and lets the escaped character fall to the
                            // common copy below, so the quote in '\'' doesn't end the character
                            // literal. That copy doesn't check for the end, hence the test.
                            expression.text += Next();
                            if (AtEnd())
                                Fail("Unclosed in-string eval", token.pos);
                        }
                        else if (d == quote)
                        {
                            quote = 0;
                        }
                    }
                    else if (d == '\'')
                    {
                        quote = d;
                    }
                    else if (d == '{')
                    {
                        ++depth;
                    }
                    else if (d == '}' && --depth == 0)
                    {
                        // The closing brace is consumed but not stored. An inner one has also
                        // lowered depth in the condition, but fails the comparison with 0 and is
                        // copied below.
                        Next();
                        break;
                    }
                    else if (d == '"')
                    {
                        Fail("Quoted string inside an in-string eval", Pos());
                    }
                    // Copied unresolved, since the expression is still source text.
                    expression.text += Next();
                }
                token.parts.push_back(std::move(expression));
                literal.pos = Pos();
                continue;
            }
            LexEscapedChar(literal.text, token.pos);
        }
        // The empty string still gets one empty text part, so a String token has at least one
        // part.
        if (!literal.text.empty() || token.parts.empty())
            token.parts.push_back(std::move(literal));
    }

    // The length is tested in bytes after escapes are resolved: '\n' and '\xE9' pass, while '' and
    // a character that takes two bytes in UTF-8 are refused.
    void LexChar(Token& token)
    {
        token.type = Tok::Char;
        Next();
        std::string value;
        while (Peek() != '\'')
        {
            // Stopping at a line break reports a forgotten quote at its own line instead of
            // swallowing the lines after it.
            if (AtEnd() || Peek() == '\n')
                Fail("Unclosed single-quoted string", token.pos);
            LexEscapedChar(value, token.pos);
        }
        Next();
        if (value.size() != 1)
            Fail("Single-quoted strings must be 1 character long", token.pos);
        token.text = value;
    }

    // The view and the name reference own nothing, so both must outlive the lexer. Tokens copy
    // their text and don't depend on either.
    std::string_view m_text;
    const std::string& m_name;
    std::size_t m_index = 0;
    std::uint32_t m_line;
    std::uint32_t m_column;
};

} // namespace

std::vector<Token> Tokenize(std::string_view text, const std::string& evalName, SourcePos base)
{
    return Lexer(text, evalName, base).Run();
}

} // namespace brelam::kova::script
