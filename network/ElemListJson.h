#pragma once
// A DICOM data set as the compact JSON the C-STORE request carries: one member per element keyed "gggg,eeee"
// (lower-case hex), in tag order; bulk data (OB, OW, UN, OX, PU) left out; a sequence as an array of item
// objects; an element whose dictionary multiplicity is 2 or more as one string of exactly that many values joined
// by "\\" (two backslashes); any other element as the text of its first value.
//
//   (0028,0030) 0.5\0.7   ->  "0028,0030":"0.5\\\\0.7"      (four backslash characters in the JSON text)
//   (0008,0008) ORIGINAL\PRIMARY (multiplicity 2-n)  ->  "0008,0008":"ORIGINAL"
//
// Texts are read in the data set's Specific Character Set (an item's own where it names one), as the database route
// reads them, so both routes give an archive the same names; everything outside ASCII is written as \u escapes.

#include <string>

class DcElemList;

namespace brelam::kova
{

// The data set as JSON text; true unless the data set cannot be read.
bool ElemListToJson(DcElemList* dataSet, std::string& json);

// A text as UTF-8: kept when it is UTF-8 already, else each byte taken as a Latin-1 character.
std::string AsUtf8(const std::string& text);

} // namespace brelam::kova
