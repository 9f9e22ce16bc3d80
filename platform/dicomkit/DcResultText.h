#pragma once
// The kit's results in words, for messages that a site reads: what happened, not the number.
//
//   LogMessage("ERROR: [%s] cannot be read: %s", path, dcResultText(result));

// "its data ends inside an element: the file is cut off or damaged" for DC_ERR_TRUNCATED, and so on for every
// result; an unknown number gives "an unknown error of the DICOM reader".
const char* dcResultText(int result);
