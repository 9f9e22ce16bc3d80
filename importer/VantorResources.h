#pragma once
// Vantor's dialog templates and string resources, registered with the dialog layer before a dialog opens.

#include <string>

namespace brelam::kova
{

// Registers every template and string once per process; later calls do nothing.
void RegisterVantorResources();

// "2.4.5.215" and "Release Build: 2.4.5.215, Apr 16 2024 10:57:04" (the build's own date and time).
const char* VantorVersion();
std::string VantorBuildText();

} // namespace brelam::kova
