/*
 * Holds one table row of encoding properties per VR number and answers lookups on it. A dictionary
 * VR is first turned into one that may stand in a file by dcConcreteVr, and the resulting number
 * then selects a row through dcVrInfo. dcVrFromCode goes the other way, from the two letters to
 * the number. All of this rests on the row order matching the VR numbers, so a row may only be
 * added or moved together with its constant.
 */
#include "platform/dicomkit/DcVrInfo.h"

namespace
{

// Index = VR number. Maximum lengths are the standard's for text VRs (PN: three component groups of 64).
const DcVrInfo kVrInfo[] = {
    {"UN", true, false, false, 1, 0, 0, 0},      // 0: none
    {"AE", false, true, false, 1, 0, 16, ' '},   // 1
    {"AS", false, true, false, 1, 0, 4, ' '},    // 2
    {"CS", false, true, false, 1, 0, 16, ' '},   // 3
    {"DA", false, true, false, 1, 0, 8, ' '},    // 4
    {"DS", false, true, false, 1, 0, 16, ' '},   // 5
    {"DT", false, true, false, 1, 0, 26, ' '},   // 6
    {"IS", false, true, false, 1, 0, 12, ' '},   // 7
    {"LO", false, true, false, 1, 0, 64, ' '},   // 8
    {"LT", false, true, true, 1, 0, 10240, ' '}, // 9
    {"OB", true, false, false, 1, 0, 0, 0},      // 10
    {"PN", false, true, false, 1, 0, 194, ' '},  // 11
    {"SH", false, true, false, 1, 0, 16, ' '},   // 12
    {"ST", false, true, true, 1, 0, 1024, ' '},  // 13
    {"TM", false, true, false, 1, 0, 16, ' '},   // 14
    {"UC", true, true, false, 1, 0, 0, ' '},     // 15
    {"UI", false, true, false, 1, 0, 64, 0},     // 16
    {"UR", true, true, true, 1, 0, 0, ' '},      // 17
    {"UT", true, true, true, 1, 0, 0, ' '},      // 18
    {"AT", false, false, false, 2, 4, 0, 0},     // 19
    {"SS", false, false, false, 2, 2, 0, 0},     // 20
    {"US", false, false, false, 2, 2, 0, 0},     // 21
    {"OW", true, false, false, 2, 0, 0, 0},      // 22
    {"SL", false, false, false, 4, 4, 0, 0},     // 23
    {"UL", false, false, false, 4, 4, 0, 0},     // 24
    {"OL", true, false, false, 4, 0, 0, 0},      // 25
    {"FL", false, false, false, 4, 4, 0, 0},     // 26
    {"OF", true, false, false, 4, 0, 0, 0},      // 27
    {"SV", true, false, false, 8, 8, 0, 0},      // 28
    {"UV", true, false, false, 8, 8, 0, 0},      // 29
    {"OV", true, false, false, 8, 0, 0, 0},      // 30
    {"FD", false, false, false, 8, 8, 0, 0},     // 31
    {"OD", true, false, false, 8, 0, 0, 0},      // 32
    {"UN", true, false, false, 1, 0, 0, 0},      // 33
    {"SQ", true, false, false, 1, 0, 0, 0},      // 34
    {"OX", true, false, false, 2, 0, 0, 0},      // 35
    {"XL", true, false, false, 2, 0, 0, 0},      // 36
    {"XS", false, false, false, 2, 2, 0, 0},     // 37
    {"RT", true, false, false, 1, 0, 0, 0},      // 38
    {"IM", true, false, false, 1, 0, 0, 0},      // 39
    {"EX", true, false, false, 1, 0, 0, 0},      // 40
    {"SI", true, false, false, 1, 0, 0, 0},      // 41
    {"PU", true, false, false, 1, 0, 0, 0},      // 42
};

} // namespace

const DcVrInfo& dcVrInfo(int vr)
{
    // Callers use the returned reference without a check, so a bad number gets row 0: swap unit 1,
    // no value size and the long length form.
    if (vr < 0 || vr > DC_VR_PU)
        return kVrInfo[0];
    return kVrInfo[vr];
}

int dcConcreteVr(int dictVr, DcTag tag, bool encapsulatedSyntax)
{
    switch (dictVr)
    {
    case DC_VR_OX:
        // Both conditions are needed: other OX elements stay OW even in an encapsulated syntax.
        return (tag == DC_TAG_PIXEL_DATA && encapsulatedSyntax) ? DC_VR_OB : DC_VR_OW;
    case DC_VR_XS:
        return DC_VR_US;
    case DC_VR_XL:
        return DC_VR_OW;
    case DC_VR_RT:
    case DC_VR_IM:
    case DC_VR_EX:
    case DC_VR_SI:
    case DC_VR_PU:
    case DC_VR_NONE:
        return DC_VR_UN;
    default:
        // Numbers 1 to 34 are already concrete and pass unchanged. Anything else becomes UN.
        return (dictVr > 0 && dictVr <= DC_VR_SQ) ? dictVr : DC_VR_UN;
    }
}

int dcVrFromCode(char a, char b)
{
    // A small perfect lookup: the codes a writer may put in a file (1-34).
    for (int vr = DC_VR_AE; vr <= DC_VR_SQ; ++vr)
    {
        // The search begins at 1, so "UN" finds row 33 and not the neutral row 0 that bears the
        // same letters. It ends at SQ, so internal codes such as "OX" or "XS" are not found. Case
        // matters.
        if (kVrInfo[vr].code[0] == a && kVrInfo[vr].code[1] == b)
            return vr;
    }
    return 0;
}
