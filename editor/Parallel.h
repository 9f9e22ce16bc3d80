#pragma once
// Runs work(0) ... work(count - 1) on a few threads; each index once. Reading and writing many files is bound by
// waits for the disk (a write ends with its data on the disk), which overlap well.

#include <cstddef>
#include <functional>

namespace morvel
{

void ForEachIndexInParallel(std::size_t count, const std::function<void(std::size_t)>& work);

} // namespace morvel
