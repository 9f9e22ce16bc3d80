#pragma once
// Morvel's dialog templates and strings, registered once before the first dialog opens.

namespace morvel
{

void RegisterMorvelResources();

} // namespace morvel
