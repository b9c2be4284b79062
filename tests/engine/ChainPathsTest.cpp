// An instance prepared at every SIMD level (its chain in lanes, its kernel taking each run at
// once, and whatever else of it has lanes) gives the bits of one prepared at the scalar level,
// channel by channel with one kernel call per sample: through whole runs of the chain, its
// control steps and automatic gain, for every rate's kernel instances, quality, style and the
// switches that change the chain's control flow, with the settings moving; alone, and beside the
// other instance of a switch with the two chains run together.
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

// A bias moving under fixed tone takes the post-kernel loop's fixed copies with the post gain
// formed per sample: with each high cut (none is in optionSets' "hot input" case).
const Options movingPostGainSets[] = {
    {"steep high cut, fixed tone, bias moving", false, true, true, false, 0.4f, false, true, 0.0f},
    {"gentle high cut and low cut, fixed tone, bias moving", true, true, false, true, 0.4f, false, true, 0.0f},
};

// The framework zeroes non-finite input and anything beyond 10000 in magnitude before the chain
// sees it, so these are the extremes a chain meets: the bound itself, values just inside it,
// denormals and signed zeros, each where a lane could round, flush or order differently.
const float spikeValues[] = {10000.0f, -10000.0f, 9999.5f, -9999.0f, 1e-40f, -1e-42f, 1.2e-38f, 0.0f, -0.0f};

// The settings of one instance of a case.
struct Instance
{
    int style;
    int quality;
    const Options* options;
};

EngineSettings settingsOf(const Instance& instance)
{
    const Options& o = *instance.options;
    EngineSettings s;
    s.style = instance.style;
    s.quality = instance.quality;
    s.drive = 5.0f;
    s.punish = o.punish;
    s.lowcut = o.lowCut ? 120.0f : 20.0f;
    s.highcut = o.highCut ? 7000.0f : 20000.0f;
    s.steep = o.steep;
    s.thump = o.thump;
    s.tone = 4.0f;
    s.autogain = true;
    return s;
}

// Instances in lockstep: each case's instance, and with a partner the second instance of a switch
// beside it over the same input (the two chains run together, ChannelProcessor::processPair), on
// the reference path and on `level`; false with a message at the first sample, dry sample or
// meter value that differs.
testing::AssertionResult samePaths(double fs, const Instance& main, const Instance* partner, SimdLevel level)
{
    const int count = partner ? 2 : 1;
    const Instance* cases[2] = {&main, partner};
    std::unique_ptr<ChannelHarness> reference[2];
    std::unique_ptr<ChannelHarness> tested[2];
    for (int k = 0; k < count; ++k)
    {
        reference[k] = std::make_unique<ChannelHarness>();
        tested[k] = std::make_unique<ChannelHarness>();
        {
            test::ScopedSimdLevel force(SimdLevel::scalar);
            reference[k]->prepare(fs);
        }
        {
            test::ScopedSimdLevel force(level);
            tested[k]->prepare(fs);
        }
        if (tested[k]->instance.simd != level)
            return testing::AssertionFailure() << "prepared at " << simdLevelName(tested[k]->instance.simd);
        reference[k]->start(settingsOf(*cases[k]));
        tested[k]->start(settingsOf(*cases[k]));
    }

    const Options& o = *main.options;
    constexpr int length = 1600;
    std::mt19937 rng(unsigned(main.style * 31 + main.quality * 7 + int(fs) % 97));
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
    // [instance][left, right, dry left, dry right]
    std::vector<float> expected[2][4], got[2][4];
    for (int k = 0; k < count; ++k)
        for (int j = 0; j < 4; ++j)
        {
            expected[k][j] = got[k][j] = j < 2 ? (j == 0 ? left : right) : std::vector<float>(length);
        }

    // Host blocks of awkward sizes, so runs of every length and grid phase occur.
    const int blocks[] = {37, 1, 16, 64, 5, 128, 15, 300};
    for (int done = 0, b = 0; done < length; ++b)
    {
        const int n = std::min(blocks[b % 8], length - done);
        const float t = float(done) / float(length);
        for (int k = 0; k < count; ++k)
            for (ChannelHarness* h : {reference[k].get(), tested[k].get()})
            {
                const Options& own = *cases[k]->options;
                h->settings.drive = 3.0f + 5.0f * t;
                if (own.moveTone)
                    h->settings.tone = 6.0f * std::sin(6.0f * t);
                if (own.moveBias)
                    h->settings.bias = 0.7f * std::sin(5.0f * t);
            }
        for (int k = 0; k < count; ++k)
        {
            std::vector<float>* e = expected[k];
            reference[k]->process(e[0].data() + done, e[1].data() + done, n, e[2].data() + done, e[3].data() + done);
        }
        if (partner)
        {
            float* const dry[4] = {got[0][2].data() + done, got[0][3].data() + done, got[1][2].data() + done,
                                   got[1][3].data() + done};
            ChannelHarness::processPair(*tested[0], *tested[1], got[0][0].data() + done, got[0][1].data() + done,
                                        got[1][0].data() + done, got[1][1].data() + done, n, dry);
        }
        else
        {
            std::vector<float>* g = got[0];
            tested[0]->process(g[0].data() + done, g[1].data() + done, n, g[2].data() + done, g[3].data() + done);
        }
        for (int k = 0; k < count; ++k)
            if (std::memcmp(reference[k]->instance.eqPower, tested[k]->instance.eqPower,
                            sizeof tested[k]->instance.eqPower) != 0)
                return testing::AssertionFailure() << "instance " << k << ": meter power differs in the block at "
                                                   << done;
        done += n;
    }
    const char* const names[] = {"left", "right", "dry left", "dry right"};
    for (int k = 0; k < count; ++k)
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < length; ++i)
                if (std::memcmp(&expected[k][j][std::size_t(i)], &got[k][j][std::size_t(i)], sizeof(float)) != 0)
                    return testing::AssertionFailure() << "instance " << k << " " << names[j] << " sample " << i
                                                       << ": " << expected[k][j][std::size_t(i)] << " vs "
                                                       << got[k][j][std::size_t(i)];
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
            {
                for (const Options& o : optionSets)
                    EXPECT_TRUE(samePaths(fs, {style, quality, &o}, nullptr, level))
                        << fs << " Hz, " << (2 << quality) << "x, " << styleNames[style] << ", " << o.name;
                for (const Options& o : movingPostGainSets)
                    EXPECT_TRUE(samePaths(fs, {style, quality, &o}, nullptr, level))
                        << fs << " Hz, " << (2 << quality) << "x, " << styleNames[style] << ", " << o.name;
            }
}

// The two instances of a switch with their chains run together: each gives the bits it gives
// alone on the reference path, whichever stages one has and the other has not.
TEST_P(ChainPaths, GiveTheBitsOfTheReferenceBesideAnotherInstance)
{
    const SimdLevel level = GetParam();
    // The partner: two styles on (Tape and Transformer differ in the extra low-pass and in
    // polarity from the others) and the next option set (steep beside gentle, moving tone beside
    // fixed, high cut beside none, low cut beside none), at the same quality or the next one.
    const struct
    {
        const char* name;
        int styleStep, optionStep, qualityStep;
    } partners[] = {
        {"same quality", 2, 1, 0},
        {"same settings but the style", 1, 0, 0},
        {"another quality", 2, 1, 1},
    };
    // 44.1 kHz has every trim of the droop correction; 192 kHz the shortest kernel path.
    for (const double fs : {44100.0, 192000.0})
        for (int quality = 0; quality < 3; ++quality)
            for (int style = 0; style < 5; ++style)
                for (int option = 0; option < int(std::size(optionSets)); ++option)
                    for (const auto& partner : partners)
                    {
                        const Instance main{style, quality, &optionSets[option]};
                        const Instance other{(style + partner.styleStep) % 5, (quality + partner.qualityStep) % 3,
                                             &optionSets[(option + partner.optionStep) % std::size(optionSets)]};
                        EXPECT_TRUE(samePaths(fs, main, &other, level))
                            << fs << " Hz, " << (2 << quality) << "x, " << styleNames[style] << ", "
                            << optionSets[option].name << "; beside " << styleNames[other.style] << ", "
                            << other.options->name << " (" << partner.name << ")";
                    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ChainPaths, testing::ValuesIn(test::lanedLevels()),
                         [](const testing::TestParamInfo<SimdLevel>& info) { return test::levelName(info.param); });

} // namespace
} // namespace brindlow
