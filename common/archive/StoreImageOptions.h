#pragma once
// Per-object options of the database route, taken from the main dialog's check boxes for every object; the
// image registration reads them and carries the previous patient forward in the last two fields.

#include <climits>
#include <cstdint>
#include <string>

namespace brelam::kova
{

struct StoreImageOptions
{
    bool overwrite = false;        // store an image that is already registered again
    bool saveBeforeEncode = false; // not read by the registration
    bool databaseOnly = false;     // register without sending to the image server
    bool compress = true;          // cleared for MPEG objects
    bool isolateFails = false;     // write an object whose insert failed under <workingFolder>/dberror
    bool reusePreviousPatient = false;
    bool errorCopyIsFailure = false; // a failed insert written to dberror still counts as a failure
    bool strykerFixes = false;
    std::string workingFolder; // <cache>/vantor
    std::string previousDicomPatientId;
    std::int32_t previousDbPatientId = INT_MIN; // INT_MIN: none
};

} // namespace brelam::kova
