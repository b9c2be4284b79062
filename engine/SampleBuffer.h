#pragma once

#include <algorithm>
#include <vector>

namespace brindlow {

// Zeroes the samples and keeps the size, so a buffer sized at prepare is never reallocated.
inline void clearSamples(std::vector<float>& buffer)
{
    std::fill(buffer.begin(), buffer.end(), 0.0f);
}

} // namespace brindlow
