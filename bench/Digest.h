#pragma once

// FNV-1a digest of the bits a program produces, for comparing builds bit for bit.

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace brindlow::bench
{

struct Digest
{
    std::uint64_t h = 1469598103934665603ull;

    void add (const void* data, std::size_t size)
    {
        const auto* p = static_cast<const unsigned char*> (data);
        for (std::size_t i = 0; i < size; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    }

    // Any plain value or record, by its bytes.
    template <typename T>
    void addValue (const T& value)
    {
        add (&value, sizeof value);
    }

    // Every element of a contiguous container.
    template <typename T>
    void addAll (const T& container)
    {
        add (container.data(), container.size() * sizeof (container[0]));
    }

    void print (const char* name) const { std::printf ("%-20s %016llx\n", name, static_cast<unsigned long long> (h)); }
};

} // namespace brindlow::bench
