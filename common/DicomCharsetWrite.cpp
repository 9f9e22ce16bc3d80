// Writing UTF-8 texts in a data set's character set: the counterpart of the reader in DicomCharset.cpp, which
// reads every byte this writes back as the text it was given.

#include <cstdio>
#include <map>

#include "common/DicomCharset.h"
#include "common/DicomCharsetSets.h"
#include "platform/dicomkit/DcElem.h"
#include "platform/dicomkit/DcVrInfo.h"

namespace brelam::kova
{

namespace
{

constexpr char Esc = '\x1b';
constexpr const char* ToAscii = "\x1b(B";  // G0: ASCII
constexpr const char* ToRomaji = "\x1b(J"; // G0: JIS X 0201 romaji

// One character of the text: its code point and its UTF-8 bytes.
struct Character
{
    char32_t codePoint;
    std::string_view utf8;
};

// The characters of a UTF-8 text; false when it is not well-formed UTF-8.
bool SplitCharacters(std::string_view text, std::vector<Character>& characters)
{
    for (std::size_t i = 0; i < text.size();)
    {
        char32_t codePoint = 0;
        const std::size_t length = Utf8CharacterAt(text.substr(i), codePoint);
        if (length == 0)
            return false;
        characters.push_back({codePoint, text.substr(i, length)});
        i += length;
    }
    return true;
}

std::string Quoted(const Character& character)
{
    char codePoint[16];
    std::snprintf(codePoint, sizeof codePoint, "U+%04X", static_cast<unsigned>(character.codePoint));
    return "\"" + std::string(character.utf8) + "\" (" + codePoint + ")";
}

bool IsSegmentEnd(char32_t c, DicomTextKind kind)
{
    return c < 0x80 &&
           (IsCharsetDelimiter(static_cast<char>(c), kind) || (kind == DicomTextKind::PersonName && c == '='));
}

bool IsG0MultiByte(const DicomCharsetEntry* entry)
{
    return entry && (entry->encoding == DicomEncoding::JisX0208 || entry->encoding == DicomEncoding::JisX0212);
}

// Which sets are designated: G0 (ASCII, JIS X 0201 romaji or a two-byte JIS set), G1, and the set a reader that
// follows the last escape sequence takes the bytes in.
struct Designations
{
    const DicomCharsetEntry* g0Multi = nullptr; // null: G0 holds ASCII or romaji
    bool romaji = false;
    const DicomCharsetEntry* g1 = nullptr;
    const DicomCharsetEntry* current = nullptr;
};

Designations InitialDesignations(const DicomCharsetEntry* initial)
{
    Designations state;
    state.current = initial;
    state.romaji = initial->encoding == DicomEncoding::Katakana;
    const DicomEncoding encoding = initial->encoding;
    if (encoding == DicomEncoding::SingleByte || encoding == DicomEncoding::Katakana ||
        encoding == DicomEncoding::DoubleByteG1)
        state.g1 = initial;
    return state;
}

// Writes characters in the sets of one data set; iconv's conversions are opened once per text.
class CharacterWriter
{
public:
    // The character's bytes in the set, or false when the set does not hold it.
    bool Write(const DicomCharsetEntry& set, const Character& c, std::string& bytes)
    {
        const bool ascii = c.codePoint < 0x80;
        bytes.clear();
        switch (set.encoding)
        {
        case DicomEncoding::Ascii:
            bytes = c.utf8;
            return ascii;
        case DicomEncoding::SingleByte:
            if (ascii)
            {
                bytes = c.utf8;
                return true;
            }
            if (std::string_view(set.encodeName) == "ISO-8859-1")
            {
                bytes.assign(1, static_cast<char>(c.codePoint));
                return c.codePoint <= 0xFF;
            }
            return Convert(set, c, bytes) && bytes.size() == 1 && Byte(bytes, 0) >= 0x80;
        case DicomEncoding::Katakana:
            if (ascii)
            {
                bytes = c.utf8;
                return true;
            }
            return Convert(set, c, bytes) && bytes.size() == 1 && Byte(bytes, 0) >= 0xA1 && Byte(bytes, 0) <= 0xDF;
        case DicomEncoding::JisX0208:
            if (ascii || !Convert(set, c, bytes) || bytes.size() != 2 || !IsHighPair(bytes, 0))
                return false;
            bytes = {static_cast<char>(Byte(bytes, 0) - 0x80), static_cast<char>(Byte(bytes, 1) - 0x80)};
            return true;
        case DicomEncoding::JisX0212:
            if (ascii || !Convert(set, c, bytes) || bytes.size() != 3 || Byte(bytes, 0) != 0x8F ||
                !IsHighPair(bytes, 1))
                return false;
            bytes = {static_cast<char>(Byte(bytes, 1) - 0x80), static_cast<char>(Byte(bytes, 2) - 0x80)};
            return true;
        case DicomEncoding::DoubleByteG1:
            if (ascii)
            {
                bytes = c.utf8;
                return true;
            }
            return Convert(set, c, bytes) && bytes.size() == 2 && IsHighPair(bytes, 0);
        case DicomEncoding::Whole:
            if (std::string_view(set.encodeName) == "UTF-8")
            {
                bytes = c.utf8;
                return true;
            }
            return Convert(set, c, bytes) && !bytes.empty();
        }
        return false;
    }

private:
    static unsigned Byte(const std::string& bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }
    static bool IsHighPair(const std::string& bytes, std::size_t at)
    {
        return Byte(bytes, at) >= 0xA1 && Byte(bytes, at) <= 0xFE && Byte(bytes, at + 1) >= 0xA1 &&
               Byte(bytes, at + 1) <= 0xFE;
    }

    bool Convert(const DicomCharsetEntry& set, const Character& c, std::string& bytes)
    {
        std::unique_ptr<Iconv>& converter = m_converters[set.encodeName];
        if (!converter)
            converter = std::make_unique<Iconv>(set.encodeName, "UTF-8");
        return converter->Valid() && converter->Convert(c.utf8, bytes);
    }

    std::map<std::string, std::unique_ptr<Iconv>> m_converters;
};

// The escape sequences that make `to` the set the next bytes are read in.
void Designate(Designations& state, const DicomCharsetEntry* to, std::string& out)
{
    const bool leavingMulti = state.g0Multi && !IsG0MultiByte(to);
    switch (to->encoding)
    {
    case DicomEncoding::JisX0208:
    case DicomEncoding::JisX0212:
        out += to->escapes[0];
        state.g0Multi = to;
        break;
    case DicomEncoding::Ascii:
        out += ToAscii;
        state.g0Multi = nullptr;
        state.romaji = false;
        break;
    case DicomEncoding::Katakana:
        if (leavingMulti)
        {
            out += ToRomaji;
            state.g0Multi = nullptr;
            state.romaji = true;
        }
        if (!leavingMulti || state.g1 != to)
            out += to->escapes[0];
        state.g1 = to;
        break;
    case DicomEncoding::SingleByte:
    case DicomEncoding::DoubleByteG1:
    case DicomEncoding::Whole:
        if (leavingMulti)
        {
            out += ToAscii;
            state.g0Multi = nullptr;
            state.romaji = false;
        }
        if (to->escapes[0])
            out += to->escapes[0];
        state.g1 = to;
        break;
    }
    state.current = to;
}

// Before a delimiter and at the end of a value the first set is in force again.
void ReturnToInitial(Designations& state, const Designations& initial, std::string& out)
{
    if (state.g0Multi || state.romaji != initial.romaji)
        out += initial.romaji ? ToRomaji : ToAscii;
    if (initial.g1 && state.g1 != initial.g1)
        out += initial.g1->escapes[0];
    state = initial;
}

} // namespace

std::string DicomCharset::Name() const
{
    std::string name;
    for (std::size_t i = 0; i < m_terms.size(); ++i)
        name += (i ? "\\" : "") + m_terms[i];
    return name.find_first_not_of('\\') == std::string::npos ? std::string() : name;
}

std::string DicomCharset::FromUtf8(std::string_view utf8, DicomTextKind kind) const
{
    std::vector<Character> characters;
    if (!SplitCharacters(utf8, characters))
        throw DicomTextRefused("the text is not valid UTF-8", Name());
    if (utf8.find(Esc) != std::string_view::npos)
        throw DicomTextRefused("an escape character (ESC) cannot be written into a text: it would switch character "
                               "sets",
                               Name());
    const auto refuse = [&](const Character& c)
    {
        if (kind == DicomTextKind::Code)
            throw DicomTextRefused("values of this VR hold ASCII only, and " + Quoted(c) + " is none", Name());
        const std::string set = Name().empty()
                                    ? "no Specific Character Set is named, and the default repertoire (ASCII)"
                                    : "the character set " + Name();
        throw DicomTextRefused(set + " cannot hold " + Quoted(c), Name());
    };
    std::string out;
    if (kind == DicomTextKind::Code)
    {
        for (const Character& c : characters)
            if (c.codePoint >= 0x80)
                refuse(c);
        return std::string(utf8);
    }

    const Designations initial = InitialDesignations(m_sets.front());
    Designations state = initial;
    CharacterWriter writer;
    std::string bytes;
    for (const Character& c : characters)
    {
        if (IsSegmentEnd(c.codePoint, kind))
        {
            ReturnToInitial(state, initial, out);
            out.append(c.utf8);
            continue;
        }
        if (writer.Write(*state.current, c, bytes))
        {
            out += bytes;
            continue;
        }
        // The first named set that holds the character, then ASCII, which every reader knows.
        const DicomCharsetEntry* holder = nullptr;
        for (const DicomCharsetEntry* set : m_sets)
            if (set != state.current && writer.Write(*set, c, bytes))
            {
                holder = set;
                break;
            }
        if (!holder && writer.Write(*DefaultCharsetEntry(), c, bytes))
            holder = DefaultCharsetEntry();
        if (!holder)
            refuse(c);
        Designate(state, holder, out);
        out += bytes;
    }
    ReturnToInitial(state, initial, out);
    return out;
}

namespace
{

DicomTextKind WrittenKindOfVr(int vr)
{
    // An element the dictionary does not know is most often a private text of the data set's own set.
    return vr == DC_VR_UN ? DicomTextKind::Text : DicomCharset::KindOfVr(vr);
}

// The value's longest start whose bytes in the set fit in maxBytes (0: no bound).
std::string EncodedWithin(const DicomCharset& charset, const std::string& value, DicomTextKind kind,
                          std::size_t maxBytes)
{
    std::string encoded = charset.FromUtf8(value, kind);
    if (maxBytes == 0 || encoded.size() <= maxBytes)
        return encoded;
    // Every character takes a byte at least: search the number of characters that fit.
    std::size_t fits = 0, tooMany = maxBytes + 1;
    std::string best;
    while (tooMany - fits > 1)
    {
        const std::size_t middle = fits + (tooMany - fits) / 2;
        std::string candidate = charset.FromUtf8(Utf8Prefix(value, middle), kind);
        if (candidate.size() <= maxBytes)
        {
            fits = middle;
            best = std::move(candidate);
        }
        else
            tooMany = middle;
    }
    return best;
}

int DictionaryVr(DcTag tag)
{
    return DcElem(tag, std::string()).getVr();
}

} // namespace

std::string EncodeText(const std::string& utf8, int vr, const DicomCharset& charset, bool cutToVr)
{
    const DicomTextKind kind = WrittenKindOfVr(vr);
    const DcVrInfo& info = dcVrInfo(vr);
    if (kind == DicomTextKind::Code)
        return charset.FromUtf8(utf8, kind);
    std::string written;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t end = info.text && !info.singleText ? utf8.find('\\', start) : std::string::npos;
        const std::string value = utf8.substr(start, end == std::string::npos ? end : end - start);
        written += EncodedWithin(charset, value, kind, cutToVr && info.text ? info.maxLength : 0);
        if (end == std::string::npos)
            return written;
        written += '\\';
        start = end + 1;
    }
}

std::unique_ptr<DcElem> NewTextElement(DcTag tag, const std::string& utf8, const DicomCharset& charset)
{
    return std::make_unique<DcElem>(tag, EncodeText(utf8, DictionaryVr(tag), charset, true));
}

} // namespace brelam::kova
