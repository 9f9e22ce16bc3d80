/*
 * Declares three plain row types and, for each, an extern array with its row count; the count is
 * needed because an array declared without a bound has no size its users could take.
 */
#pragma once
// The generated tables of the built-in dictionary (DcDictTags.cpp, DcDictUids.cpp).

#include <cstdint>

#include "platform/dicomkit/DcTypes.h"

namespace dicomkit_tables
{

struct DcDictTagRow
{
    std::uint32_t tag;
    int vr;
    int vm;
    const char* keyword;
};

struct DcDictRepeaterRow
{
    std::uint32_t mask;
    std::uint32_t value;
    int vr;
    int vm;
    const char* keyword;
};

struct DcDictUidRow
{
    const char* uid;
    const char* description;
    int kind;
};

extern const DcDictTagRow kTagRows[];
extern const unsigned kTagRowCount;
extern const DcDictRepeaterRow kRepeaterRows[];
extern const unsigned kRepeaterRowCount;
extern const DcDictUidRow kUidRows[];
extern const unsigned kUidRowCount;

} // namespace dicomkit_tables
