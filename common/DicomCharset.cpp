/*
 * Turns the bytes of DICOM text values into UTF-8 by the character sets that (0008,0005) declares.
 * A table ties terms and escape sequences to an iconv name and a way of decoding; a DicomCharset
 * holds pointers to its rows in declared order, the first being the set a value starts in. ToUtf8
 * passes plain ASCII through, splits person names into component groups and leaves the switching
 * at escapes to DecodeGroup, which converts run by run through AppendDecoded. The UTF-8 helpers at
 * the end check, shorten and filter text.
 */
#include "common/DicomCharset.h"

#include <cstring>

#include "common/DicomCharsetSets.h"
#include "common/DicomElemHelpers.h"
#include "platform/dicomkit/DcElemList.h"

namespace brelam::kova
{

namespace
{

constexpr char Esc = '\x1b';

// The default repertoire reads bytes above 0x7F as Latin-1, as other readers do.
const DicomCharsetEntry Entries[] = {
    {"ISO_IR 6",
     "ISO 2022 IR 6",
     {"\x1b(B", nullptr},
     "ISO-8859-1",
     DicomDecoding::Plain,
     false,
     DicomEncoding::Ascii,
     nullptr},
    {"ISO_IR 13",
     "ISO 2022 IR 13",
     {"\x1b)I", "\x1b(J"},
     "SHIFT_JIS",
     DicomDecoding::AsciiKept,
     false,
     DicomEncoding::Katakana,
     "SHIFT_JIS"},
    {"ISO_IR 100",
     "ISO 2022 IR 100",
     {"\x1b-A", nullptr},
     "ISO-8859-1",
     DicomDecoding::Plain,
     false,
     DicomEncoding::SingleByte,
     "ISO-8859-1"},
    {"ISO_IR 101",
     "ISO 2022 IR 101",
     {"\x1b-B", nullptr},
     "ISO-8859-2",
     DicomDecoding::Plain,
     false,
     DicomEncoding::SingleByte,
     "ISO-8859-2"},
    {"ISO_IR 109",
     "ISO 2022 IR 109",
     {"\x1b-C", nullptr},
     "ISO-8859-3",
     DicomDecoding::Plain,
     false,
     DicomEncoding::SingleByte,
     "ISO-8859-3"},
    {"ISO_IR 110",
     "ISO 2022 IR 110",
     {"\x1b-D", nullptr},
     "ISO-8859-4",
     DicomDecoding::Plain,
     false,
     DicomEncoding::SingleByte,
     "ISO-8859-4"},
    {"ISO_IR 126",
     "ISO 2022 IR 126",
     {"\x1b-F", nullptr},
     "ISO-8859-7",
     DicomDecoding::Plain,
     false,
     DicomEncoding::SingleByte,
     "ISO-8859-7"},
    {"ISO_IR 127",
     "ISO 2022 IR 127",
     {"\x1b-G", nullptr},
     "ISO-8859-6",
     DicomDecoding::Plain,
     false,
     DicomEncoding::SingleByte,
     "ISO-8859-6"},
    {"ISO_IR 138",
     "ISO 2022 IR 138",
     {"\x1b-H", nullptr},
     "ISO-8859-8",
     DicomDecoding::Plain,
     false,
     DicomEncoding::SingleByte,
     "ISO-8859-8"},
    {"ISO_IR 144",
     "ISO 2022 IR 144",
     {"\x1b-L", nullptr},
     "ISO-8859-5",
     DicomDecoding::Plain,
     false,
     DicomEncoding::SingleByte,
     "ISO-8859-5"},
    {"ISO_IR 148",
     "ISO 2022 IR 148",
     {"\x1b-M", nullptr},
     "ISO-8859-9",
     DicomDecoding::Plain,
     false,
     DicomEncoding::SingleByte,
     "ISO-8859-9"},
    {"ISO_IR 166",
     "ISO 2022 IR 166",
     {"\x1b-T", nullptr},
     "TIS-620",
     DicomDecoding::Plain,
     false,
     DicomEncoding::SingleByte,
     "TIS-620"},
    {"ISO_IR 203",
     "ISO 2022 IR 203",
     {"\x1b-b", nullptr},
     "ISO-8859-15",
     DicomDecoding::Plain,
     false,
     DicomEncoding::SingleByte,
     "ISO-8859-15"},
    {nullptr,
     "ISO 2022 IR 87",
     {"\x1b$B", nullptr},
     "ISO-2022-JP-2",
     DicomDecoding::EscapeKept,
     false,
     DicomEncoding::JisX0208,
     "EUC-JP"},
    {nullptr,
     "ISO 2022 IR 159",
     {"\x1b$(D", nullptr},
     "ISO-2022-JP-2",
     DicomDecoding::EscapeKept,
     false,
     DicomEncoding::JisX0212,
     "EUC-JP"},
    {nullptr,
     "ISO 2022 IR 149",
     {"\x1b$)C", nullptr},
     "EUC-KR",
     DicomDecoding::Plain,
     false,
     DicomEncoding::DoubleByteG1,
     "EUC-KR"},
    {nullptr,
     "ISO 2022 IR 58",
     {"\x1b$)A", nullptr},
     "GB2312",
     DicomDecoding::Plain,
     false,
     DicomEncoding::DoubleByteG1,
     "GB2312"},
    {"ISO_IR 192", nullptr, {nullptr, nullptr}, "UTF-8", DicomDecoding::Plain, true, DicomEncoding::Whole, "UTF-8"},
    {"GB18030", nullptr, {nullptr, nullptr}, "GB18030", DicomDecoding::Plain, true, DicomEncoding::Whole, "GB18030"},
    {"GBK", nullptr, {nullptr, nullptr}, "GBK", DicomDecoding::Plain, true, DicomEncoding::Whole, "GBK"},
};
// The default repertoire is found by its position, so "ISO_IR 6" has to stay the first row. Rows
// are compared by address elsewhere.
const DicomCharsetEntry* const Default = &Entries[0];

// Both spellings lead to the same row, as "ISO_IR 100" and "ISO 2022 IR 100" do. The null checks
// are needed because a std::string must not be compared with a null pointer, and some rows lack
// one of the names.
const DicomCharsetEntry* FindTerm(const std::string& term)
{
    for (const DicomCharsetEntry& entry : Entries)
        if ((entry.term && term == entry.term) || (entry.extensionTerm && term == entry.extensionTerm))
            return &entry;
    return nullptr;
}

// True for an escape to one of the ISO-2022-JP-2 rows. Their two-byte characters are made of bytes
// below 0x80, so a byte that looks like "=" may be half of a character.
bool IsMultiByteG0(std::string_view fragment)
{
    std::size_t length = 0;
    const DicomCharsetEntry* entry = CharsetEntryForEscape(fragment, length);
    return entry && entry->decoding == DicomDecoding::EscapeKept;
}

// UTF-8 values are copied, each byte that starts no valid character made U+FFFD: iconv's UTF-8 reader takes the
// five- and six-byte forms of old, which are no UTF-8 to anyone who reads the text afterwards.
void AppendValidUtf8(std::string_view bytes, std::string& out)
{
    for (std::size_t i = 0; i < bytes.size();)
    {
        char32_t codePoint = 0;
        const std::size_t length = Utf8CharacterAt(bytes.substr(i), codePoint);
        // Only one byte is skipped, so reading picks up again at the next good character: E2 82 41
        // gives two U+FFFD and then "A".
        if (length == 0)
        {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(bytes.substr(i, length));
        i += length;
    }
}

// Appends one run of bytes, all in the set of entry, as UTF-8. Latin-1 and UTF-8 need no iconv; a
// set that iconv cannot open is read as Latin-1, so that the value is not lost.
void AppendDecoded(const DicomCharsetEntry& entry, std::string_view bytes, std::string& out)
{
    if (bytes.empty())
        return;
    if (std::strcmp(entry.iconvName, "ISO-8859-1") == 0)
        return AppendLatin1AsUtf8(bytes, out);
    if (std::strcmp(entry.iconvName, "UTF-8") == 0)
        return AppendValidUtf8(bytes, out);
    Iconv converter("UTF-8", entry.iconvName);
    if (!converter.Valid())
        return AppendLatin1AsUtf8(bytes, out);
    if (entry.decoding != DicomDecoding::AsciiKept)
        return converter.Append(bytes, out);
    // Runs of ASCII are copied and only the other runs converted, since a SHIFT_JIS converter can
    // turn the backslash (0x5C) into a yen sign. The bytes 41 B1 42 make three runs, of which only
    // B1 goes to iconv.
    std::size_t start = 0;
    while (start < bytes.size())
    {
        const bool ascii = static_cast<unsigned char>(bytes[start]) < 0x80;
        std::size_t end = start;
        while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) < 0x80) == ascii)
            ++end;
        if (ascii)
            out.append(bytes.substr(start, end - start));
        else
            converter.Append(bytes.substr(start, end - start), out);
        start = end;
    }
}

// An escape counts as not plain although it is below 0x80, because the bytes after it may belong
// to another set.
bool IsPlainAscii(std::string_view bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80 || c == Esc)
            return false;
    return true;
}

} // namespace

const DicomCharsetEntry* DefaultCharsetEntry()
{
    return Default;
}

// A term as written, or with the common misspellings of its separators ("ISO IR 100", "ISO-2022-IR-87") mended;
// unknown terms read as the default repertoire.
const DicomCharsetEntry* CharsetEntryForTerm(const std::string& term)
{
    // An empty first value is usual where only code extensions are named, as in "\ISO 2022 IR 87".
    if (term.empty())
        return Default;
    if (const DicomCharsetEntry* entry = FindTerm(term))
        return entry;
    // The character at position 3 is not compared, so any separator will do there: "ISO IR 100"
    // becomes "ISO_IR" + " 100".
    if (term.size() > 6 && term.compare(0, 3, "ISO") == 0 && term.compare(4, 2, "IR") == 0)
        if (const DicomCharsetEntry* entry = FindTerm("ISO_IR" + term.substr(6)))
            return entry;
    // Here the separators at positions 3, 8 and 11 are free: "ISO-2022-IR-87" keeps "87" from
    // position 12 and becomes "ISO 2022 IR 87".
    if (term.size() > 12 && term.compare(0, 3, "ISO") == 0 && term.compare(4, 4, "2022") == 0 &&
        term.compare(9, 2, "IR") == 0)
        if (const DicomCharsetEntry* entry = FindTerm("ISO 2022 IR " + term.substr(12)))
            return entry;
    return Default;
}

// Finds the row whose escape the bytes begin with and sets length to the size of that escape;
// without a match length is left alone. No escape in the table is the beginning of another, so the
// order of rows does not matter; a new row must keep it so. A cut-off escape matches nothing.
const DicomCharsetEntry* CharsetEntryForEscape(std::string_view bytes, std::size_t& length)
{
    for (const DicomCharsetEntry& entry : Entries)
        for (const char* escape : entry.escapes)
            if (escape && bytes.substr(0, std::strlen(escape)) == escape)
            {
                length = std::strlen(escape);
                return &entry;
            }
    return nullptr;
}

DicomCharset::DicomCharset() : m_sets{Default} {}

DicomCharset::DicomCharset(const std::vector<std::string>& terms) : m_terms(terms)
{
    for (const std::string& term : terms)
    {
        // Never null, as unknown terms give the default row. With the terms "ISO_IR 192" and "ISO
        // 2022 IR 87" only UTF-8 is kept; with "ISO 2022 IR 6" and "GB18030" only the default is.
        const DicomCharsetEntry* entry = CharsetEntryForTerm(term);
        // A set that allows no code extensions stands alone when it comes first and is ignored after the first.
        if (!m_sets.empty() && (entry->standAlone || m_sets.front()->standAlone))
            continue;
        m_sets.push_back(entry);
    }
    // Reached only for an empty list of terms. DecodeGroup takes the front of m_sets unchecked, so
    // there must always be one.
    if (m_sets.empty())
        m_sets.push_back(Default);
}

DicomCharset DicomCharset::Of(const DcElemList& list)
{
    DcElem* elem = list.getElem(0x00080005);
    if (!elem)
        return DicomCharset();
    std::vector<std::string> terms;
    for (int i = 0; i < elem->getValueCount(); ++i)
    {
        std::string term;
        elem->getValue(term, i);
        terms.push_back(term);
    }
    elem->resetValueCursor();
    return DicomCharset(terms);
}

// A sequence item may declare sets of its own, which then replace these completely; otherwise it
// takes over those of the data set around it.
DicomCharset DicomCharset::ForItem(const DcElemList& item) const
{
    return item.getElem(0x00080005) ? Of(item) : *this;
}

bool DicomCharset::Names(const DicomCharsetEntry* entry) const
{
    // The escape back to ASCII is allowed in any value, whether or not the default repertoire was
    // declared.
    if (entry == Default)
        return true;
    for (const DicomCharsetEntry* set : m_sets)
        if (set == entry)
            return true;
    return false;
}

// The listed text types and person names are those that the declared sets apply to. Everything
// else, such as UIDs, dates and code strings, is Code, which ToUtf8 reads without looking at the
// sets.
DicomTextKind DicomCharset::KindOfVr(int vr)
{
    switch (vr)
    {
    case DC_VR_LO:
    case DC_VR_LT:
    case DC_VR_SH:
    case DC_VR_ST:
    case DC_VR_UT:
    case DC_VR_UC:
        return DicomTextKind::Text;
    case DC_VR_PN:
        return DicomTextKind::PersonName;
    default:
        return DicomTextKind::Code;
    }
}

std::string DicomCharset::Text(DcElemList& list, DcTag tag, std::size_t maxChars, int index) const
{
    const DcElem* elem = list.getElem(tag);
    if (!elem)
        return std::string();
    // The value is bounded first and converted afterwards, so the conversion sees only the bounded
    // bytes. The VR of the element itself decides how they are read.
    return ToUtf8(BoundedText(list, tag, maxChars, index), KindOfVr(elem->getVr()));
}

// Decodes a value or one component group. What stands before the first escape is in the first
// declared set; after that the bytes are taken in fragments, each running from one escape up to
// the next.
std::string DicomCharset::DecodeGroup(std::string_view bytes, DicomTextKind kind) const
{
    const DicomCharsetEntry& initial = *m_sets.front();
    std::string out;
    std::size_t start = bytes.find(Esc);
    AppendDecoded(initial, bytes.substr(0, start), out);
    while (start != std::string_view::npos)
    {
        const std::size_t end = bytes.find(Esc, start + 1);
        const std::string_view fragment = bytes.substr(start, end == std::string_view::npos ? end : end - start);
        start = end;
        std::size_t escapeLength = 0;
        const DicomCharsetEntry* entry = CharsetEntryForEscape(fragment, escapeLength);
        if (!entry || !Names(entry))
        {
            AppendDecoded(initial, fragment, out); // an unknown or undeclared escape: not a switch
            continue;
        }
        // The escape stays in front, as the ISO-2022-JP-2 converter learns from it which set
        // follows. The fragment is not cut at delimiters, whose byte values can be half of a
        // two-byte character.
        if (entry->decoding == DicomDecoding::EscapeKept)
        {
            AppendDecoded(*entry, fragment, out);
            continue;
        }
        // A delimiter switches back to the first set for the rest of the fragment.
        const std::string_view body = fragment.substr(escapeLength);
        // The escape itself is left out here, since converters such as EUC-KR do not expect it.
        // With Korean text followed by "^", the text goes through EUC-KR, while "^" and what comes
        // after it are read in the first set until another escape.
        std::size_t delimiter = 0;
        while (delimiter < body.size() && !IsCharsetDelimiter(body[delimiter], kind))
            ++delimiter;
        AppendDecoded(*entry, body.substr(0, delimiter), out);
        AppendDecoded(initial, body.substr(delimiter), out);
    }
    return out;
}

std::string DicomCharset::ToUtf8(std::string_view bytes, DicomTextKind kind) const
{
    if (IsPlainAscii(bytes))
        return std::string(bytes);
    // The sets do not apply to codes, so stray bytes above 0x7F are read as Latin-1 and escapes
    // switch nothing.
    if (kind == DicomTextKind::Code)
    {
        std::string out;
        AppendLatin1AsUtf8(bytes, out);
        return out;
    }
    if (kind != DicomTextKind::PersonName)
        return DecodeGroup(bytes, kind);
    // Each component group starts in the first set; "=" inside a two-byte set in G0 is part of a character.
    std::string out;
    std::size_t groupStart = 0;
    bool multiByte = false;
    // Runs one step past the last byte so that the final group is decoded too, without a "=" after
    // it. Empty groups keep their "=", so the groups stay in their places.
    for (std::size_t i = 0; i <= bytes.size(); ++i)
    {
        // The state holds from one escape to the next: ESC $ B sets it, ESC ( B clears it.
        if (i < bytes.size() && bytes[i] == Esc)
            multiByte = IsMultiByteG0(bytes.substr(i));
        if (i < bytes.size() && (bytes[i] != '=' || multiByte))
            continue;
        out += DecodeGroup(bytes.substr(groupStart, i - groupStart), kind);
        if (i < bytes.size())
            out += '=';
        groupStart = i + 1;
    }
    return out;
}

// Gives the byte length of the valid character at the start of text, or 0 if there is none.
// codePoint may already have been changed when 0 comes back, so use it only after another result.
std::size_t Utf8CharacterAt(std::string_view text, char32_t& codePoint)
{
    if (text.empty())
        return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    // C0 and C1 could only start overlong forms, F5 and above lie beyond U+10FFFF, and 80 to BF
    // are continuation bytes; none of them can lead.
    const std::size_t length = lead < 0x80                    ? 1
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || length > text.size())
        return 0;
    // The shift leaves the payload bits of the lead byte, 0x0F for length 3. E2 82 AC starts as 2,
    // becomes 0x82 and then 0x20AC, the euro sign.
    codePoint = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
    {
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // The smallest code point that needs each length, indexed by length. E0 80 AF works out as
    // 0x2F, which is below 0x800 and so refused as overlong; surrogates are refused as well.
    const char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < shortest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

// Cuts after at most maxChars code points, never inside one: each step takes a byte and the
// continuation bytes behind it. With a limit of 1, C3 A9 61 keeps C3 A9. The input should be valid
// UTF-8.
std::string Utf8Prefix(const std::string& utf8, std::size_t maxChars)
{
    std::size_t end = 0;
    for (std::size_t chars = 0; end < utf8.size() && chars < maxChars; ++chars)
        do
            ++end;
        while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80);
    return utf8.substr(0, end);
}

// Drops what XML 1.0 does not allow in a document even as a character reference: control
// characters below 0x20 except tab, line feed and carriage return, and U+FFFE and U+FFFF. The
// length comes from the lead byte alone, so the text has to be valid UTF-8 already.
std::string XmlAllowedText(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size())
    {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const std::string_view sequence = std::string_view(utf8).substr(i, length);
        i += sequence.size();
        if (length == 1 && lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r')
            continue;
        if (sequence == "\xEF\xBF\xBE" || sequence == "\xEF\xBF\xBF") // U+FFFE, U+FFFF
            continue;
        out.append(sequence);
    }
    return out;
}

// Latin-1 byte values are the code points themselves, so this cannot fail on any input. A byte
// from 0x80 up becomes two: E9 gives C0 | 3 = C3 and 80 | 29 = A9.
void AppendLatin1AsUtf8(std::string_view bytes, std::string& out)
{
    for (const char c : bytes)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            out += c;
        else
        {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
}

} // namespace brelam::kova
