#pragma once
// The kit's message function: the kit reports refused dictionary rows and read problems through it, and callers
// may use it for their own messages. The default writes to standard error; a program routes it to its log.

#include <cstdarg>

// level: 1 error, 2 warning, 3 information; source: a short name such as "ProcessDeflatedFile: ".
typedef void (*DcMessageFunction)(int level, const char* source, const char* text);

// Installs the function (nullptr restores the default). Set it at start-up, before threads use the kit.
void dcSetMessageFunction(DcMessageFunction function);

// Formats the text printf-style and hands it to the message function.
void dcMessage(int level, const char* source, const char* format, ...) __attribute__((format(printf, 3, 4)));
