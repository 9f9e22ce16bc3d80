#pragma once
// What the Morvel tests read back with python3-pydicom: its sample files, and the elements changed between two
// files.

#include <filesystem>
#include <string>

#include "tests/support/Command.h"

namespace morveltest
{

inline const std::filesystem::path Samples = "/usr/lib/python3/dist-packages/pydicom/data/test_files";

// The elements pydicom sees changed between two files, one "(gggg,eeee) Keyword: old -> new" a line; pixel data
// compare by their bytes.
inline std::string Changes(const std::filesystem::path& before, const std::filesystem::path& after)
{
    return testsupport::CommandOutput("/usr/bin/python3 " VANTOR_SOURCE_DIR
                                      "/tests/fixtures/editor/changed_elements.py '" +
                                      before.string() + "' '" + after.string() + "'");
}

} // namespace morveltest
