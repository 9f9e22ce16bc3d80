#pragma once
// File and folder names made from texts that came from a file or a peer (UIDs, Patient IDs, names, entry
// names): each text becomes exactly one harmless path component, and a joined path is checked to stay under
// its base folder.
//
//   SafePathComponent("../etc")                      -> "_.._etc"
//   JoinUnderFolder("/cache/vantor/fails", {"ID/1", "1.2.3.dcm"}) -> "/cache/vantor/fails/ID_1/1.2.3.dcm"

#include <optional>
#include <string>
#include <vector>

namespace brelam::kova
{

// "/", "\", NUL and control characters become "_"; "", "." and ".." become "_", "_." and "_.."; the result is
// cut to 255 bytes (a name's limit on Linux file systems) without splitting a UTF-8 sequence.
std::string SafePathComponent(const std::string& text);

// Whether path lies below folder (not the folder itself), judged on the texts with "." and ".." resolved.
bool LiesUnderFolder(const std::string& path, const std::string& folder);

// base joined with every text made safe; nothing when the result would not lie under base.
std::optional<std::string> JoinUnderFolder(const std::string& base, const std::vector<std::string>& texts);

} // namespace brelam::kova
