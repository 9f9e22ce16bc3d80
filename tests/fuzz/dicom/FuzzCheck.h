#pragma once
// Stops the fuzzer with a crash report when a property of the code under test does not hold.
#include <cstdlib>

inline void Check(bool condition)
{
    if (!condition)
        std::abort();
}
