#pragma once
// The anonymiser of an import run: replaces Patient's Name and ID by an MD5 pseudonym of the ID, overwrites a
// fixed set of identifying elements, gives every instance, series, study and referenced UID a new value that
// stays the same for the same old UID throughout the run, deletes a fixed list of further elements, and repeats
// all of this inside every item of every sequence. Works on the data set in memory; no file is changed.
//
//   UidMap uids;                       // one per run
//   AnonymizeDataSet(&list, uids);     // every object of the run
//
// The pseudonym is the MD5 digest of the Patient ID: the archive can match a patient's objects on it, and
// anyone who can guess IDs can find the patient again. It hides names from view; it is not anonymity.

#include <map>
#include <string>

#include "platform/dicomkit/DcElemList.h"

namespace brelam::kova
{

// Old UID text (whole, however long) -> the UID that replaces it.
using UidMap = std::map<std::string, std::string>;

void AnonymizeDataSet(DcElemList* list, UidMap& uids);
// The replacement of one UID: the stored one, or a new one generated and stored.
std::string MapUid(const std::string& uid, UidMap& uids);
// Replaces the tag's UI value at this level of the data set.
void RemapUid(DcTag tag, DcElemList* list, UidMap& uids);

} // namespace brelam::kova
