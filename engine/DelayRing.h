#pragma once

#include <algorithm>
#include <vector>

namespace brindlow {

// Power-of-two float ring. A write stores at the write index and advances it; a delay of d then
// reads the sample written d writes earlier (d = 0 is the sample just written).
struct DelayRing
{
    std::vector<float> storage = std::vector<float>(4, 0.0f);
    int mask = 3;
    int writeIndex = 0;

    // Zeroed storage of the smallest power of two that is at least 4 and at least minimumLength;
    // write index 0. Allocates: preparation only.
    void allocate(int minimumLength)
    {
        int size = 4;
        while (size < minimumLength)
            size *= 2;
        storage.assign(static_cast<std::size_t>(size), 0.0f);
        mask = size - 1;
        writeIndex = 0;
    }

    // Zeroes the samples; the write index stays.
    void clear()
    {
        for (float& x : storage)
            x = 0.0f;
    }

    // The sample written `age` writes before the last one (0: the last), without writing.
    float back(int age) const { return storage[static_cast<std::size_t>((writeIndex - age - 1) & mask)]; }

    float process(float x, int delay)
    {
        storage[static_cast<std::size_t>(writeIndex)] = x;
        writeIndex = (writeIndex + 1) & mask;
        return storage[static_cast<std::size_t>((writeIndex - delay - 1) & mask)];
    }

    // n calls of process over in into out (which must not overlap in), with their results. Where
    // no read of the run lands on a place the run writes before it (a delay, modulo the ring, of
    // at least n), the run reads first and writes after, without the per-sample bookkeeping.
    void processRun(const float* in, float* out, int n, int delay)
    {
        if (delay < 0 || n > mask + 1 || (delay & mask) < n)
        {
            for (int i = 0; i < n; ++i)
                out[i] = process(in[i], delay);
            return;
        }
        float* const ring = storage.data();
        const int size = mask + 1;
        const int readAt = (writeIndex - delay) & mask;
        const int readFirst = std::min(n, size - readAt);
        std::copy_n(ring + readAt, readFirst, out);
        std::copy_n(ring, n - readFirst, out + readFirst);
        const int writeFirst = std::min(n, size - writeIndex);
        std::copy_n(in, writeFirst, ring + writeIndex);
        std::copy_n(in + writeFirst, n - writeFirst, ring);
        writeIndex = (writeIndex + n) & mask;
    }
};

} // namespace brindlow
