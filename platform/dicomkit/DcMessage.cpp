/*
 * Formats messages into a fixed buffer and passes them to the installed function, or to standard
 * error when there is none.
 */
#include "platform/dicomkit/DcMessage.h"

#include <atomic>
#include <cstdio>

namespace
{

void defaultMessage(int level, const char* source, const char* text)
{
    std::fprintf(stderr, "dicomkit[%d] %s%s\n", level, source ? source : "", text);
}

std::atomic<DcMessageFunction> g_function{nullptr};

} // namespace

void dcSetMessageFunction(DcMessageFunction function)
{
    g_function.store(function);
}

void dcMessage(int level, const char* source, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Loaded once, so the null test and the call see the same pointer.
    DcMessageFunction function = g_function.load();
    (function ? function : defaultMessage)(level, source, text);
}
