#include <cstring>

#include "platform/dicomkit/DcDict.h"
#include "platform/dicomkit/DcTypes.h"

DcSyntax dcSyntaxOf(DICT_UID ts)
{
    DcSyntax syntax;
    switch (ts)
    {
    case UID_TS_IMPLICIT_LE:
        syntax.known = true;
        syntax.explicitVr = false;
        return syntax;
    case UID_TS_EXPLICIT_LE:
        syntax.known = true;
        return syntax;
    case UID_TS_DEFLATED_LE:
        syntax.known = true;
        syntax.deflated = true;
        return syntax;
    case UID_TS_EXPLICIT_BE:
        syntax.known = true;
        syntax.bigEndian = true;
        return syntax;
    default:
        break;
    }
    syntax.encapsulated = true;
    if (ts >= 1 && ts < 302)
        return syntax; // not a transfer syntax
    if (ts > UID_TS_EXPLICIT_BE && ts <= UID_BUILTIN_COUNT)
    {
        // Papyrus 3 implicit VR (1.2.840.10008.1.20) is implicit VR little endian with native pixel data.
        if (ts == 348)
        {
            syntax.known = true;
            syntax.explicitVr = false;
            syntax.encapsulated = false;
            return syntax;
        }
        // RFC 2557 and XML encodings are not binary data sets.
        syntax.known = !(ts == 343 || ts == 344);
        return syntax;
    }
    // Added private syntaxes: explicit VR little endian with encapsulated pixel data.
    syntax.known = DcDict::global().getUidKind(ts) == DC_UID_TRANSFER_SYNTAX;
    return syntax;
}
