#pragma once
// Sounds and beeps: feedback only. Each one is recorded (tests read the record) and rings the terminal bell
// when standard error is a terminal.
//
//   PlaySystemSound("SystemStart");

#include <string>
#include <vector>

namespace platform::os
{

void PlaySystemSound(const std::string& name);
std::vector<std::string> RecordedSounds();
void ClearRecordedSounds();

} // namespace platform::os
