// An instance prepared at every SIMD level (its chain in lanes, its kernel taking each run at
// once, and whatever else of it has lanes) gives the bits of one prepared at the scalar level,
// channel by channel with one kernel call per sample: through whole runs of the chain, its
// control steps and automatic gain, for every rate's kernel instances, quality, style and the
// switches that change the chain's control flow, with the settings moving.
#include "ChannelHarness.h"
#include "SimdTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

namespace brindlow {
namespace {

using test::ChannelHarness;

const char* const styleNames[] = {"Tape", "Tube", "Transformer", "Triode", "Pentode"};

struct Options
{
    const char* name;
    bool lowCut, highCut, steep, thump;
    float level;     // input peak
    bool moveTone;   // tone shelves ramping (not fixed) in part of the run
    bool moveBias;
    float punish;
    bool spikes = false; // the extremes the framework lets through, at random samples
};

const Options optionSets[] = {
    {"cuts, steep, tone and bias moving", true, true, true, true, 0.6f, true, true, 0.0f},
    {"gentle high cut, fixed tone", false, true, false, false, 0.3f, false, false, 0.0f},
    {"no cuts, quiet", false, false, false, false, 0.01f, false, false, 0.0f},
    {"hot input with punish, low cut", true, false, false, true, 9000.0f, false, true, 10.0f},
    {"spikes to the input bound, denormals and signed zeros", true, true, false, false, 0.5f, true, true, 20.0f, true},
};

// The framework zeroes non-finite input and anything beyond 10000 in magnitude before the chain
// sees it, so these are the extremes a chain meets: the bound itself, values just inside it,
// denormals and signed zeros, each where a lane could round, flush or order differently.
const float spikeValues[] = {10000.0f, -10000.0f, 9999.5f, -9999.0f, 1e-40f, -1e-42f, 1.2e-38f, 0.0f, -0.0f};

// Two instances in lockstep, one on the reference path and one on `level`; false with a message
// at the first sample, dry sample or meter value that differs.
testing::AssertionResult samePaths(double fs, int quality, int style, const Options& o, SimdLevel level)
{
    auto reference = std::make_unique<ChannelHarness>();
    auto tested = std::make_unique<ChannelHarness>();
    {
        test::ScopedSimdLevel force(SimdLevel::scalar);
        reference->prepare(fs);
    }
    {
        test::ScopedSimdLevel force(level);
        tested->prepare(fs);
    }
    if (tested->instance.simd != level)
        return testing::AssertionFailure() << "prepared at " << simdLevelName(tested->instance.simd);

    EngineSettings s;
    s.style = style;
    s.quality = quality;
    s.drive = 5.0f;
    s.punish = o.punish;
    s.lowcut = o.lowCut ? 120.0f : 20.0f;
    s.highcut = o.highCut ? 7000.0f : 20000.0f;
    s.steep = o.steep;
    s.thump = o.thump;
    s.tone = 4.0f;
    s.autogain = true;
    reference->start(s);
    tested->start(s);

    constexpr int length = 1600;
    std::mt19937 rng(unsigned(style * 31 + quality * 7 + int(fs) % 97));
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> left(length), right(length);
    for (int i = 0; i < length; ++i)
    {
        const float tone = std::sin(0.021f * float(i)) * (i > length / 2 ? 1.0f : 0.3f);
        left[std::size_t(i)] = o.level * (tone + noise(rng));
        right[std::size_t(i)] = o.level * (0.5f * tone + noise(rng));
        if (i % 500 > 440) // stretches of silence
            left[std::size_t(i)] = right[std::size_t(i)] = 0.0f;
        if (o.spikes && rng() % 32 == 0)
            left[std::size_t(i)] = spikeValues[rng() % std::size(spikeValues)];
        if (o.spikes && rng() % 32 == 0)
            right[std::size_t(i)] = spikeValues[rng() % std::size(spikeValues)];
    }
    std::vector<float> refL = left, refR = right, gotL = left, gotR = right;
    std::vector<float> refDryL(length), refDryR(length), gotDryL(length), gotDryR(length);

    // Host blocks of awkward sizes, so runs of every length and grid phase occur.
    const int blocks[] = {37, 1, 16, 64, 5, 128, 15, 300};
    for (int done = 0, b = 0; done < length; ++b)
    {
        const int n = std::min(blocks[b % 8], length - done);
        const float t = float(done) / float(length);
        for (ChannelHarness* h : {reference.get(), tested.get()})
        {
            h->settings.drive = 3.0f + 5.0f * t;
            if (o.moveTone)
                h->settings.tone = 6.0f * std::sin(6.0f * t);
            if (o.moveBias)
                h->settings.bias = 0.7f * std::sin(5.0f * t);
        }
        reference->process(refL.data() + done, refR.data() + done, n, refDryL.data() + done, refDryR.data() + done);
        tested->process(gotL.data() + done, gotR.data() + done, n, gotDryL.data() + done, gotDryR.data() + done);
        if (std::memcmp(reference->instance.eqPower, tested->instance.eqPower, sizeof tested->instance.eqPower) != 0)
            return testing::AssertionFailure() << "meter power differs in the block at " << done;
        done += n;
    }
    const struct
    {
        const char* name;
        const std::vector<float>& expected;
        const std::vector<float>& got;
    } outputs[] = {{"left", refL, gotL}, {"right", refR, gotR}, {"dry left", refDryL, gotDryL}, {"dry right", refDryR, gotDryR}};
    for (const auto& out : outputs)
        for (int i = 0; i < length; ++i)
            if (std::memcmp(&out.expected[std::size_t(i)], &out.got[std::size_t(i)], sizeof(float)) != 0)
                return testing::AssertionFailure() << out.name << " sample " << i << ": " << out.expected[std::size_t(i)]
                                                   << " vs " << out.got[std::size_t(i)];
    return testing::AssertionSuccess();
}

class ChainPaths : public testing::TestWithParam<SimdLevel>
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(prepareShaperModels()); }
};

TEST_P(ChainPaths, GiveTheBitsOfTheReference)
{
    const SimdLevel level = GetParam();
    // 44.1 and 96 kHz reach the (16, 4), (8, 2), (8, 1) and (4, 1) kernels; 192 kHz the shortest
    // path with the longest trim.
    for (const double fs : {44100.0, 96000.0, 192000.0})
        for (int quality = 0; quality < 3; ++quality)
            for (int style = 0; style < 5; ++style)
                for (const Options& o : optionSets)
                    EXPECT_TRUE(samePaths(fs, quality, style, o, level))
                        << fs << " Hz, " << (2 << quality) << "x, " << styleNames[style] << ", " << o.name;
}

INSTANTIATE_TEST_SUITE_P(Paths, ChainPaths, testing::ValuesIn(test::lanedLevels()),
                         [](const testing::TestParamInfo<SimdLevel>& info) { return test::levelName(info.param); });

} // namespace
} // namespace brindlow
