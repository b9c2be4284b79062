// The audio-thread operations of the engine allocate nothing. Counts every global allocation of
// this test program while the flag is up.
#include "SaturatorEngine.h"

#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
} // namespace

void* operator new(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace brindlow {
namespace {

// On every code path of the chain and its kernel (SimdLevel.h).
TEST(EngineRealTime, ProcessAndResetAllocateNothing)
{
    for (const SimdLevel level : {SimdLevel::scalar, SimdLevel::batched, SimdLevel::sse2, SimdLevel::avx2})
    {
        auto e = test::preparedEngine(48000.0);
        for (ChannelProcessor& instance : e->instances)
            instance.simd = supportedSimdLevel(level);
        EngineSettings s;
        s.drive = 5.0f;
        s.autogain = true;
        s.mix = 0.5f;
        test::Stereo audio = test::programme(20000);

        std::vector<test::SettingsChange> changes{{0, s}};
        for (int k = 1; k < 8; ++k)
        {
            EngineSettings t = changes.back().settings;
            t.style = k % 5;
            t.quality = k % 3;
            t.lowcut = k % 2 ? 200.0f : 20.0f;
            t.bias = k % 3 == 1 ? 0.5f : 0.0f;
            t.generation = k;
            changes.push_back({k * 2400, t});
        }
        const std::vector<test::SettingsChange> steady{{0, s}};
        allocations = 0;
        counting = true;
        test::render(*e, audio, changes, [] { return 300; });
        e->reset();
        test::render(*e, audio, steady, [] { return 64; });
        counting = false;
        EXPECT_EQ(allocations.load(), 0) << simdLevelName(level);
    }
}

} // namespace
} // namespace brindlow
