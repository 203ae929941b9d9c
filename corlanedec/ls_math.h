// Integer helpers of the line coder.
#pragma once

#include <stdint.h>

namespace corlanedec {

// Bits needed to write n - 1, at least 1; 0 for n = 0.
inline int _log2ceil(int n)
{
    if (n <= 0)
        return 0;
    int bits = 1;
    while ((1 << bits) < n)
        ++bits;
    return bits;
}

inline int _max(int a, int b)
{
    return a > b ? a : b;
}

inline int _abs(int a)
{
    return a < 0 ? -a : a;
}

} // namespace corlanedec
