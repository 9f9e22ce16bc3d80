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

#include <string>
#include <string_view>
#include <vector>

#include <cstddef>

#include "platform/dicomkit/DcTypes.h"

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

class DicomCharset
{
public:
    // The default repertoire.
    DicomCharset();
    // The values of Specific Character Set in order.
    explicit DicomCharset(const std::vector<std::string>& terms);
    // The data set's own Specific Character Set.
    static DicomCharset Of(DcElemList& list);
    // An item's own Specific Character Set, else the one it inherits.
    DicomCharset ForItem(DcElemList& item) const;

    // One value (no "\" inside) as UTF-8.
    std::string ToUtf8(std::string_view bytes, DicomTextKind kind = DicomTextKind::Text) const;
    // BoundedText of the value (the toolkit's text, at most maxChars bytes, empty when absent or longer) as
    // UTF-8, read as the element's VR asks.
    std::string Text(DcElemList& list, DcTag tag, std::size_t maxChars, int index = 0) const;

    static DicomTextKind KindOfVr(int vr);

private:
    std::string DecodeGroup(std::string_view bytes, DicomTextKind kind) const;
    bool Names(const DicomCharsetEntry* entry) const;

    std::vector<const DicomCharsetEntry*> m_sets; // never empty; the first is the initial set
};

// At most maxChars characters of a UTF-8 text, never cut inside a character.
std::string Utf8Prefix(const std::string& utf8, std::size_t maxChars);

// The text with every character that XML 1.0 does not allow left out (C0 controls other than TAB, LF and CR,
// U+FFFE and U+FFFF); the text is valid UTF-8.
std::string XmlAllowedText(const std::string& utf8);

} // namespace brelam::kova
