#pragma once
// What a run that died (killed, power lost) leaves of its containers, and how a later run takes care of it. A live
// run holds each container it fills locked (flock, from before the container has its name until it is sent,
// deleted or kept aside), so a container that nobody holds belongs to a run that ended without finishing it. Its
// objects were never delivered: it is kept as "<name>.unsent", like a container a run could not send, cut back
// to its whole entries with the count mended, so that the receiver would take it as it stands. One without a
// whole entry is deleted. Files that are no containers of ours are left as they are.
//
//   for (const auto& kept : KeepContainersOfEndedRuns(cacheFolder + "vantor")) ... kept.keptAs

#include <cstdint>
#include <string>
#include <vector>

namespace brelam::kova
{

struct EndedRunContainer
{
    std::string path;
    std::string keptAs;         // empty: it held no whole entry and was deleted
    std::uint32_t entries = 0;  // the whole entries kept
    std::uint64_t cutBytes = 0; // the bytes of an unfinished entry cut off
};

// Keeps (or deletes) the containers in folder that no live run holds, and removes the ".kova.<n>.tmp" files that
// earlier versions left beside such containers; logs each.
std::vector<EndedRunContainer> KeepContainersOfEndedRuns(const std::string& folder);

// The whole entries of the container open at fd, and where the last of them ends; false when the file is no
// container (its header is not one).
bool CountWholeEntries(int fd, std::uint32_t& entries, std::uint64_t& end);

} // namespace brelam::kova
