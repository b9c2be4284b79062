// The audio-thread operations of the engine allocate nothing. Counts every global allocation of
// this test program while the flag is up.
#include "SaturatorEngine.h"

#include "EngineHarness.h"
#include "SimdTesting.h"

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

TEST(EngineRealTime, ProcessAndResetAllocateNothing)
{
    auto e = test::preparedEngine(48000.0);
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
        t.generation = k;
        changes.push_back({k * 2400, t});
    }
    const std::vector<test::SettingsChange> steady{{0, s}};
    counting = true;
    test::render(*e, audio, changes, [] { return 300; });
    e->reset();
    test::render(*e, audio, steady, [] { return 64; });
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
}

// At every SIMD level the lanes work in fixed buffers: a session with a sweeping bias (the post
// gain's caches at work), a mix inside its range (the mix estimates' boost at work), style and
// quality switches, switches of the style alone and the stereo and four-filter helpers called
// directly allocates nothing.
TEST(EngineRealTime, EverySimdLevelProcessesWithoutAllocating)
{
    std::vector<SimdLevel> levels = test::lanedLevels();
    levels.insert(levels.begin(), SimdLevel::scalar);
    for (const SimdLevel level : levels)
    {
        SCOPED_TRACE(test::levelName(level));
        std::unique_ptr<SaturatorEngine> e;
        {
            test::ScopedSimdLevel force(level);
            e = test::preparedEngine(44100.0);
        }
        ASSERT_EQ(e->meter.simd, level);
        ASSERT_EQ(e->instances[0].simd, level); // the chain's lanes and the kernel's run
        ASSERT_EQ(e->instances[1].simd, level);
        EngineSettings s;
        s.drive = 4.0f;
        s.autogain = true;
        s.mix = 0.6f;
        std::vector<test::SettingsChange> changes;
        for (int k = 0; k < 40; ++k)
        {
            s.bias = 0.5f * std::sin(0.3f * float(k));
            if (k % 10 == 9)
            {
                s.style = (s.style + 1) % 5;
                s.quality = (s.quality + 1) % 3;
                s.generation = k;
            }
            if (k % 10 == 4) // the style alone: both instances' chains and kernels run together through the fade
                s.style = (s.style + 2) % 5;
            changes.push_back({k * 500, s});
        }
        test::Stereo audio = test::programme(20000);
        LoudnessFilter left, right;
        designLoudnessFilter(left, 44100.0);
        designLoudnessFilter(right, 44100.0);
        DroopFir droop;
        float top[128] = {}, outL[16], outR[16], outA[16], outB[16];
        LoudnessFilter a = left, b = right;
        LoudnessFilter* const four[4] = {&left, &right, &a, &b};
        const float* const fourIn[4] = {audio.left.data(), audio.right.data(), audio.right.data(), audio.left.data()};
        float* const fourOut[4] = {outL, outR, outA, outB};

        allocations = 0;
        counting = true;
        test::render(*e, audio, changes, [] { return 256; });
        processLoudnessPair(left, right, audio.left.data(), audio.right.data(), outL, outR, 16, level);
        processLoudnessQuad(four, fourIn, fourOut, 16, level);
        droop.processRun(top, 128, level);
        counting = false;
        EXPECT_EQ(allocations.load(), 0);
    }
}

} // namespace
} // namespace brindlow
