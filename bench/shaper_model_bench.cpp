// Build time and resident memory of the five style shaper models.
// Run from a Release build: build/bench/shaper_model_bench

#include "ShaperModelStore.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

using namespace brindlow;

namespace
{
// Resident set size of this process in bytes, from the kernel's account.
long residentBytes()
{
    // Reads the Linux process status file, whose VmRSS field is in kB, so a line "VmRSS: 2048 kB"
    // parses as 2048 and returns 2097152 bytes.
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stol (line.substr (6)) * 1024;
    // -1 when the file cannot be read or holds no VmRSS line.
    return -1;
}

// Counts size() times element size for every table, so spare vector capacity and heap bookkeeping
// are left out.
std::size_t tableBytes (const ShaperModel& m)
{
    std::size_t bytes = m.segments.size() * sizeof (SplineSegment) + m.momentTree.size() * sizeof (Moments)
                        + m.originSums.size() * sizeof (PowerIntegrals) + m.originPolys.size() * sizeof (SegmentPowerPolys);
    // Both phases' anchor tables, indices 0 and 1, are counted.
    for (int phase = 0; phase < 2; ++phase)
        bytes += m.anchorSums[(std::size_t) phase].size() * sizeof (PowerIntegrals)
                 + m.anchorPolys[(std::size_t) phase].size() * sizeof (SegmentPowerPolys);
    return bytes;
}
} // namespace

int main()
{
    using Clock = std::chrono::steady_clock;
    // The RSS difference across the first build is what main reports as the memory the build
    // added.
    const long before = residentBytes();
    const auto start = Clock::now();
    const bool built = prepareShaperModels();
    const double firstMs = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    const long after = residentBytes();
    if (! built)
    {
        std::printf ("shaper models could not be built\n");
        return 1;
    }

    std::size_t bytes = 0;
    // Reached only after a successful build, so each of styles 0 to 4 is read from the store.
    for (int style = 0; style < 5; ++style)
        bytes += tableBytes (*getShaperModel (style));

    // Further builds of a complete set, outside the process-wide store.
    constexpr int repeats = 5;
    double totalMs = 0.0;
    for (int r = 0; r < repeats; ++r)
    {
        const auto t0 = Clock::now();
        // The set is destroyed after the time is read, so freeing it stays out of the average.
        const auto set = buildStyleShaperModels();
        totalMs += std::chrono::duration<double, std::milli> (Clock::now() - t0).count();
    }

    std::printf ("first build of the five models: %.1f ms (later builds %.1f ms on average)\n", firstMs, totalMs / repeats);
    // Divides by 1e6, so 12,000,000 bytes prints 12.0 MB and 2.40 MB per model.
    std::printf ("table storage: %.1f MB (%.2f MB per model)\n", bytes / 1e6, bytes / 5e6);
    std::printf ("resident memory added by the build: %.1f MB\n", (after - before) / 1e6);
    return 0;
}
