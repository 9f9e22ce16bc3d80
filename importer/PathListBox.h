#pragma once
// Fills a list box with paths, one a line, or with the one line "Too many files to list" when there are 1000 or
// more: the selection list of the main dialog and the two file lists of the DICOMDIR browser behave alike.
//
//   ListPaths(fileListBox, selectedPaths);
//   ListPaths(chosenList, chosenFiles, [](const auto& entry) -> const std::string& { return entry.first; });

#include <cstddef>
#include <string>

#include "platform/ui/Controls.h"

namespace brelam::kova
{

constexpr std::size_t ListedPathsLimit = 1000;

// Empties the box first. pathOf turns an element of paths into its path.
template <typename Paths, typename PathOf> void ListPaths(CListBox& box, const Paths& paths, PathOf pathOf)
{
    box.ResetContent();
    if (paths.size() >= ListedPathsLimit)
    {
        box.AddString("Too many files to list");
        return;
    }
    for (const auto& element : paths)
        box.AddString(pathOf(element).c_str());
}

template <typename Paths> void ListPaths(CListBox& box, const Paths& paths)
{
    ListPaths(box, paths, [](const std::string& path) -> const std::string& { return path; });
}

} // namespace brelam::kova
