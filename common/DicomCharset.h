#pragma once
// Texts of a data set in its Specific Character Set (0008,0005), turned into UTF-8: single-byte sets, UTF-8,
// GB18030 and GBK, and the ISO 2022 code extensions, where escape sequences switch between the sets the data set
// names and every delimiter switches back to the first one.
//
//   const DicomCharset charset = DicomCharset::Of(list);
//   charset.ToUtf8(rawName, DicomTextKind::PersonName);   // "Buc^J\xE9r\xF4me" (ISO_IR 100) -> "Buc^Jérôme"
//
// Bytes that the set cannot decode become U+FFFD, so the result is always valid UTF-8. The default repertoire
// (no or an empty first value) and unknown terms read bytes above 0x7F as Latin-1.
//
// Texts go the other way too: a UTF-8 text (typed, from a script or from the database) is written in the data
// set's own set, and a text the set cannot hold is refused with the set named, never written as other bytes:
//
//   list.add(NewTextElement(0x00100010, "Müller^Zoë", DicomCharset::Of(list)).release());   // ISO_IR 100 bytes
//
// The default repertoire takes ASCII alone when written: bytes a data set without a Specific Character Set holds
// are read as Latin-1 for tolerance, but nothing new is written that way.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <cstddef>

#include "platform/dicomkit/DcTypes.h"

class DcElem;
class DcElemList;

namespace brelam::kova
{

enum class DicomTextKind
{
    Text,       // LO, SH, ST, LT, UT, UC: CR, LF, FF and TAB switch back to the first set
    PersonName, // PN: "^" and "=" too
    Code,       // AE, AS, CS, UI and the rest: the default repertoire, whatever the data set names
};

struct DicomCharsetEntry;

// Appends bytes read as Latin-1 (ISO 8859-1) to out as UTF-8.
void AppendLatin1AsUtf8(std::string_view bytes, std::string& out);

// A text that a character set cannot hold; what() says which set refuses which character.
class DicomTextRefused : public std::runtime_error
{
public:
    DicomTextRefused(const std::string& what, std::string setName)
        : std::runtime_error(what), m_setName(std::move(setName))
    {
    }
    // The set as the data set names it ("ISO_IR 100", "\ISO 2022 IR 87"); empty for the default repertoire.
    const std::string& SetName() const { return m_setName; }

private:
    std::string m_setName;
};

class DicomCharset
{
public:
    // The default repertoire.
    DicomCharset();
    // The values of Specific Character Set in order.
    explicit DicomCharset(const std::vector<std::string>& terms);
    // The data set's own Specific Character Set.
    static DicomCharset Of(const DcElemList& list);
    // An item's own Specific Character Set, else the one it inherits.
    DicomCharset ForItem(const DcElemList& item) const;

    // One value (no "\" inside) as UTF-8.
    std::string ToUtf8(std::string_view bytes, DicomTextKind kind = DicomTextKind::Text) const;
    // BoundedText of the value (the toolkit's text, at most maxChars bytes, empty when absent or longer) as
    // UTF-8, read as the element's VR asks.
    std::string Text(DcElemList& list, DcTag tag, std::size_t maxChars, int index = 0) const;

    static DicomTextKind KindOfVr(int vr);

    // One value (a "\" in it is a character) of a UTF-8 text in this set, as ToUtf8 reads it back: where the data
    // set allows code extensions, escape sequences switch to the first named set that holds a character, and
    // every delimiter and the end return to the first set. A code (DicomTextKind::Code) takes ASCII alone.
    // Throws DicomTextRefused when the text is not UTF-8, holds ESC, or holds a character no named set holds.
    std::string FromUtf8(std::string_view utf8, DicomTextKind kind = DicomTextKind::Text) const;
    // The Specific Character Set as the data set names it, values joined by "\"; empty for the default repertoire.
    std::string Name() const;

private:
    std::string DecodeGroup(std::string_view bytes, DicomTextKind kind) const;
    bool Names(const DicomCharsetEntry* entry) const;

    std::vector<std::string> m_terms;             // as named
    std::vector<const DicomCharsetEntry*> m_sets; // never empty; the first is the initial set
};

// The UTF-8 text as bytes of a value of the VR in the set: each value (split at "\" where the VR takes several)
// written on its own, nothing cut unless cutToVr asks for each to be cut to the length the VR allows at the end of
// a character; a code, date, number or UID VR takes ASCII alone. Throws DicomTextRefused.
std::string EncodeText(const std::string& utf8, int vr, const DicomCharset& charset, bool cutToVr = false);

// A new element of the tag (VR from the dictionary) holding the UTF-8 text: its values (split at "\" where the VR
// takes several) written in the character set, each cut to the length the VR allows at the end of a character.
// Throws DicomTextRefused, naming the set, when the set cannot hold the text.
std::unique_ptr<DcElem> NewTextElement(DcTag tag, const std::string& utf8, const DicomCharset& charset);

// The length of the well-formed UTF-8 character at the start of text (its shortest form, no surrogate, nothing above
// U+10FFFF), its code point in codePoint; 0 when the text starts with none.
std::size_t Utf8CharacterAt(std::string_view text, char32_t& codePoint);

// At most maxChars characters of a UTF-8 text, never cut inside a character.
std::string Utf8Prefix(const std::string& utf8, std::size_t maxChars);

// The text with every character that XML 1.0 does not allow left out (C0 controls other than TAB, LF and CR,
// U+FFFE and U+FFFF); the text is valid UTF-8.
std::string XmlAllowedText(const std::string& utf8);

} // namespace brelam::kova
