#include "SaturatorEngine.h"

#include "ChannelHarness.h"
#include "EngineHarness.h"
#include "SimdTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace brindlow {
namespace {

using test::preparedEngine;
using test::programme;
using test::Stereo;

constexpr int kLatency = 113;

// Linear settings: no drive to speak of, no automatic gain, the wet signal alone.
EngineSettings linear(int quality)
{
    EngineSettings s;
    s.quality = quality;
    return s;
}

EngineSettings hot()
{
    EngineSettings s;
    s.style = 1;
    s.drive = 6.0f;
    s.tone = 3.0f;
    s.lowcut = 60.0f;
    s.highcut = 12000.0f;
    s.autogain = true;
    s.mix = 0.6f;
    return s;
}

TEST(EnginePreparation, SizesAndTimesFollowTheRate)
{
    struct Case
    {
        double fs;
        int preRoll, fade, silence;
        float topBand;
        int warmUpStep, warmUpLength;
        unsigned dryRing;
    };
    for (const Case& c : {Case{44100.0, 530, 1323, 70560, 19845.0f, 1, 2205, 4096u},
                          Case{48000.0, 576, 1440, 76800, 21600.0f, 1, 2400, 4096u},
                          Case{96000.0, 1152, 2880, 153600, 22627.417f, 2, 2400, 8192u}})
    {
        auto e = preparedEngine(c.fs);
        SCOPED_TRACE(c.fs);
        EXPECT_EQ(e->latency, kLatency);
        EXPECT_EQ(e->preRollLength, c.preRoll);
        EXPECT_EQ(e->fadeLength, c.fade);
        EXPECT_EQ(e->silenceLimit, c.silence);
        EXPECT_EQ(e->powerDelay.storage.size(), 128u);
        EXPECT_EQ(e->powerDelay.mask, 127);
        // The dry rings also hold the 50 ms a new instance's output high-pass warms up over, taken
        // every warmUpStep-th sample.
        EXPECT_EQ(e->outputHighPassWarmUp.step, c.warmUpStep);
        EXPECT_EQ(e->outputHighPassWarmUp.length, c.warmUpLength);
        for (const DelayRing* ring : {&e->dryDelay[0], &e->dryDelay[1]})
        {
            EXPECT_EQ(ring->storage.size(), c.dryRing);
            EXPECT_EQ(ring->mask, int(c.dryRing) - 1);
        }
        const float* centres = e->meter.bandAnalyzer.bandCentres;
        EXPECT_FLOAT_EQ(centres[0], 31.25f);
        EXPECT_NEAR(centres[1], 44.19f, 0.01f);
        EXPECT_FLOAT_EQ(centres[8], 500.0f);
        EXPECT_NEAR(centres[19], c.topBand, 0.01f);
        EXPECT_FALSE(e->fading);
        EXPECT_FALSE(e->firstProcessDone);
        EXPECT_TRUE(e->modelsReady);

        const double smoothing = std::exp(-1.0 / (0.015 * c.fs));
        for (const SnapSmoother* smoother : {&e->outputSmoother, &e->mixSmoother})
        {
            EXPECT_EQ(smoother->coeff1, smoothing);
            EXPECT_EQ(smoother->coeff2, smoothing);
        }
        const float fourMs = static_cast<float>(std::exp(-1.0 / (0.004 * c.fs)));
        EXPECT_EQ(e->powerCoefficient, fourMs);
        for (const MixEstimator& m : e->mixEstimators)
        {
            EXPECT_EQ(m.slowCoefficient, fourMs);
            EXPECT_EQ(m.compensationSmoother.coeff1, std::exp(-1.0 / (0.005 * c.fs)));
            EXPECT_EQ(m.compensationSmoother.coeff2, std::exp(-1.0 / (0.005 * c.fs)));
        }
    }
}

TEST(EnginePreparation, UnusableRateKeepsThePreviousDesign)
{
    auto e = preparedEngine(48000.0);
    for (double fs : {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    {
        e->prepare(fs, 512);
        EXPECT_EQ(e->sampleRate, 48000.0);
        EXPECT_EQ(e->latency, kLatency);
        EXPECT_EQ(e->preRollLength, 576);
        EXPECT_EQ(e->silenceLimit, 76800);
    }
    Stereo audio = programme(4000);
    test::render(*e, audio, hot());
    for (std::size_t i = 0; i < audio.size(); ++i)
        ASSERT_TRUE(std::isfinite(audio.left[i]) && std::isfinite(audio.right[i])) << i;
}

// An impulse response is hard to read through the style filters; the cross-correlation of low-level
// noise in and out peaks where the wet path lines up with the dry path.
TEST(EnginePreparation, WetPathLinesUpWithTheDryPathAtEveryRateAndQuality)
{
    for (double fs : {44100.0, 48000.0, 96000.0})
        for (int quality = 0; quality < 3; ++quality)
        {
            auto e = preparedEngine(fs);
            EXPECT_EQ(e->latency, kLatency);
            const int n = 4096;
            Stereo in{std::vector<float>(n), std::vector<float>(n)};
            std::mt19937 rng(3);
            std::normal_distribution<float> d(0.0f, 1e-3f);
            for (int i = 0; i < n; ++i)
                in.left[std::size_t(i)] = in.right[std::size_t(i)] = d(rng);
            Stereo out = in;
            test::render(*e, out, linear(quality), 333);
            int best = -1;
            double bestValue = 0.0;
            for (int lag = 90; lag < 140; ++lag)
            {
                double sum = 0.0;
                for (int i = 1000; i + lag < n; ++i)
                    sum += double(in.left[std::size_t(i)]) * out.left[std::size_t(i + lag)];
                if (sum > bestValue)
                {
                    bestValue = sum;
                    best = lag;
                }
            }
            EXPECT_EQ(best, kLatency) << fs << " Hz, quality " << quality;
        }
}

TEST(EnginePreparation, PreparingAgainGivesTheSameOutput)
{
    auto once = preparedEngine(48000.0);
    auto twice = preparedEngine(48000.0);
    Stereo a = programme(3000), b = programme(3000);
    test::render(*twice, b, hot());
    twice->prepare(48000.0, 64);
    b = programme(3000);
    test::render(*once, a, hot());
    test::render(*twice, b, hot());
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

class EngineOutput : public testing::Test
{
protected:
    std::unique_ptr<SaturatorEngine> engine = preparedEngine(48000.0);
};

// At mix 1 the dry part and the boost vanish: the engine is its active instance alone, times the
// output gain.
TEST_F(EngineOutput, FullMixIsTheActiveInstanceTimesTheOutputGain)
{
    for (float outputDb : {0.0f, 6.0f, -12.5f})
    {
        auto e = preparedEngine(48000.0);
        EngineSettings s = hot();
        s.mix = 1.0f;
        s.output = outputDb;
        test::ChannelHarness h;
        h.prepare(48000.0);
        h.start(s);
        Stereo viaEngine = programme(5000), alone = programme(5000);
        test::render(*e, viaEngine, s, 100);
        h.process(alone.left.data(), alone.right.data(), int(alone.size()));
        const float gain = outputDb == 0.0f ? 1.0f : std::pow(10.0f, 0.05f * outputDb);
        for (std::size_t i = 0; i < alone.size(); ++i)
        {
            ASSERT_EQ(viaEngine.left[i], alone.left[i] * gain) << outputDb << " dB, sample " << i;
            ASSERT_EQ(viaEngine.right[i], alone.right[i] * gain) << outputDb << " dB, sample " << i;
        }
    }
}

TEST_F(EngineOutput, ZeroMixIsTheDelayedDrySignalExactly)
{
    EngineSettings s = hot();
    s.mix = 0.0f;
    const Stereo in = programme(3000);
    Stereo out = in;
    test::render(*engine, out, s, 77);
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_EQ(out.left[i], i < kLatency ? 0.0f : in.left[i - kLatency]) << i;
        ASSERT_EQ(out.right[i], i < kLatency ? 0.0f : in.right[i - kLatency]) << i;
    }
}

TEST_F(EngineOutput, WithoutShaperModelsTheAlignedDrySignalPasses)
{
    engine->modelsReady = false;
    const Stereo in = programme(1000);
    Stereo out = in;
    test::render(*engine, out, hot(), 64);
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_EQ(out.left[i], i < kLatency ? 0.0f : in.left[i - kLatency]) << i;
        ASSERT_EQ(out.right[i], i < kLatency ? 0.0f : in.right[i - kLatency]) << i;
    }
}

// The 16 Hz high-pass rings out last: far below audibility once the 1 s tail has passed, and
// exact zeros once its double state has decayed below what a float holds.
TEST_F(EngineOutput, SilenceInGivesSilenceOutAfterTheTail)
{
    const int fs = 48000;
    Stereo audio = programme(fs);
    audio.left.resize(std::size_t(fs) * 4, 0.0f);
    audio.right.resize(std::size_t(fs) * 4, 0.0f);
    test::render(*engine, audio, hot());
    for (std::size_t i = std::size_t(fs) * 2; i < audio.size(); ++i)
        ASSERT_LT(std::max(std::fabs(audio.left[i]), std::fabs(audio.right[i])), 1e-15f) << i;
    for (std::size_t i = std::size_t(fs) * 7 / 2; i < audio.size(); ++i)
    {
        ASSERT_EQ(audio.left[i], 0.0f) << i;
        ASSERT_EQ(audio.right[i], 0.0f) << i;
    }
}

TEST_F(EngineOutput, ExactSilenceRestartsTheMixEstimators)
{
    EngineSettings s = hot();
    Stereo audio = programme(20000);
    test::render(*engine, audio, s);
    EXPECT_GT(engine->estimatorAge, 0.35);
    EXPECT_EQ(engine->estimatorCoefficient, static_cast<float>(std::exp(-1.0 / (0.4 * 48000.0))));
    // The input meter's own decay comes first: its power underflows to exact 0 within 0.3 s.
    // Three quarters of the limit are not yet enough.
    const double age = engine->estimatorAge;
    Stereo quiet = test::silence(engine->silenceLimit * 3 / 4);
    test::render(*engine, quiet, s);
    EXPECT_GT(engine->estimatorAge, age);
    quiet = test::silence(engine->silenceLimit / 4 + 48000 * 3 / 10);
    test::render(*engine, quiet, s);
    EXPECT_EQ(engine->estimatorAge, 0.0);
    EXPECT_EQ(engine->estimatorInput, 0.0f);
    EXPECT_EQ(engine->estimatorCoefficient, static_cast<float>(std::exp(-1.0 / (0.05 * 48000.0))));
    for (const MixEstimator& m : engine->mixEstimators)
    {
        EXPECT_EQ(m.fastDryPower, 0.0f);
        EXPECT_EQ(m.sumWetPower, 0.0);
    }
}

// Settings change at fixed sample positions (style, drive, a preset step, quality); however the
// host cuts its blocks around them, every output bit is the same.
TEST_F(EngineOutput, OutputDoesNotDependOnHowTheHostSplitsItsBlocks)
{
    std::vector<test::SettingsChange> changes;
    EngineSettings s = hot();
    changes.push_back({0, s});
    s.drive = 7.5f;
    changes.push_back({1500, s});
    s.style = 3;
    changes.push_back({2301, s});
    s.generation = 1;
    s.lowcut = 20.0f;
    s.output = -3.0f;
    s.mix = 0.9f;
    changes.push_back({5100, s});
    s.quality = 2;
    changes.push_back({7777, s});
    const int length = 11000;

    Stereo reference = programme(length);
    auto r = preparedEngine(48000.0);
    test::render(*r, reference, changes, [] { return 4096; });

    std::mt19937 rng(11);
    for (int trial = 0; trial < 3; ++trial)
    {
        std::uniform_int_distribution<int> size(1, trial == 0 ? 17 : 700);
        auto e = preparedEngine(48000.0);
        Stereo audio = programme(length);
        test::render(*e, audio, changes, [&] { return size(rng); });
        ASSERT_EQ(audio.left, reference.left) << "trial " << trial;
        ASSERT_EQ(audio.right, reference.right) << "trial " << trial;
    }
}

// Host blocks of 1 to 16 samples that never cross a control tick (the grid runs from the engine's
// first sample), so the engine takes every run alone, right after its tick.
void renderRunByRun(SaturatorEngine& engine, Stereo& audio, const std::vector<test::SettingsChange>& changes)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> size(1, 16);
    const int length = int(audio.size());
    for (std::size_t k = 0; k < changes.size(); ++k)
    {
        const int end = k + 1 < changes.size() ? std::min(changes[k + 1].at, length) : length;
        for (int done = changes[k].at; done < end;)
        {
            const int n = std::min({size(rng), 16 - done % 16, end - done});
            engine.process(audio.left.data() + done, audio.right.data() + done, n, changes[k].settings);
            done += n;
        }
    }
}

// Controls that glide over many control ticks inside a host block: a long block has the chain run
// several runs ahead of the measurement and the mix, each run with its own tick's ramps (the high
// cut designs its filters anew at every tick of its glide), while blocks that never cross a tick
// take the runs one by one. The same through switches, where both instances' chains run ahead over a
// crossfade: a new style (both instances in the same lanes, the new one's sag followers sped up
// over its pre-roll), a low cut switched on and off (a power-held fade), a quality (instances in
// different lanes, the new one going on from the old one's state), A/B sets of several settings
// turned back in the fade and in its pre-roll, and controls moving in a fade from a host block that
// starts between two ticks. Every SIMD level, every
// output bit the same.
TEST(EngineBlocks, ControlsGlidingInsideLongBlocksGiveTheBitsOfShortBlocks)
{
    using Edit = void (*)(EngineSettings&, int quality);
    // Two sets of settings a host's A/B switch steps between; set A is hot() at the quality run.
    static constexpr auto setA = [](EngineSettings& s, int quality, int generation) {
        s = hot();
        s.quality = quality;
        s.generation = generation;
    };
    static constexpr auto setB = [](EngineSettings& s, int generation) {
        s.style = 2;
        s.drive = 4.0f;
        s.tone = 0.0f;
        s.punish = 0.0f;
        s.highcut = 7000.0f;
        s.mix = 0.9f;
        s.generation = generation;
    };
    struct Step
    {
        int at;
        Edit edit;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"high cut", {{2000, [](EngineSettings& s, int) { s.highcut = 3000.0f; }}}},
        {"steep high cut",
         {{0, [](EngineSettings& s, int) { s.steep = true; }}, {2000, [](EngineSettings& s, int) { s.highcut = 2500.0f; }}}},
        {"tone", {{2000, [](EngineSettings& s, int) { s.tone = -9.0f; }}}},
        {"low cut", {{2000, [](EngineSettings& s, int) { s.lowcut = 320.0f; }}}},
        {"drive and bias", {{2000, [](EngineSettings& s, int) {
             s.drive = 7.2f;
             s.bias = 0.4f;
         }}}},
        {"mix and output", {{2000, [](EngineSettings& s, int) {
             s.mix = 0.25f;
             s.output = -4.0f;
         }}}},
        {"style toggled", {{1000, [](EngineSettings& s, int) { s.style = 3; }},
                           {4000, [](EngineSettings& s, int) { s.style = 1; }},
                           {4700, [](EngineSettings& s, int) { s.style = 4; }}}},
        {"style toggled, Auto Gain off", {{0, [](EngineSettings& s, int) { s.autogain = false; }},
                                          {1000, [](EngineSettings& s, int) { s.style = 0; }},
                                          {5000, [](EngineSettings& s, int) { s.style = 1; }}}},
        {"low cut on and off", {{1000, [](EngineSettings& s, int) { s.lowcut = 20.0f; }},
                                {4500, [](EngineSettings& s, int) { s.lowcut = 400.0f; }}}},
        {"quality", {{1000, [](EngineSettings& s, int q) { s.quality = 2 - q; }},
                     {5000, [](EngineSettings& s, int q) { s.quality = q; }}}},
        {"A/B sets, turned back in the fade and in the pre-roll",
         {{1000, [](EngineSettings& s, int) { setB(s, 1); }},
          {3600, [](EngineSettings& s, int q) { setA(s, q, 2); }},
          {4300, [](EngineSettings& s, int) { setB(s, 3); }},
          {6000, [](EngineSettings& s, int) {
               s.generation = 4;
               s.tone = 6.0f;
               s.punish = 5.0f;
           }},
          {6300, [](EngineSettings& s, int) { setB(s, 5); }}}},
        {"high cut and tone gliding through a fade", {{1000, [](EngineSettings& s, int) { s.style = 0; }},
                                             {1500, [](EngineSettings& s, int) { s.highcut = 2000.0f; }},
                                             {2300, [](EngineSettings& s, int) { s.tone = -6.0f; }}}},
        {"mix and output moving in a fade", {{1000, [](EngineSettings& s, int) { s.style = 0; }},
                                             {2300, [](EngineSettings& s, int) {
                                                 s.mix = 0.3f;
                                                 s.output = 2.0f;
                                             }}}},
    };
    std::vector<SimdLevel> levels = test::lanedLevels();
    levels.insert(levels.begin(), SimdLevel::scalar);
    const int length = 9000;
    for (const SimdLevel level : levels)
    {
        test::ScopedSimdLevel force(level);
        for (const Case& c : cases)
            for (int quality : {0, 2})
            {
                EngineSettings s = hot();
                s.quality = quality;
                std::vector<test::SettingsChange> changes{{0, s}};
                for (const Step& step : c.steps)
                {
                    step.edit(s, quality);
                    if (step.at == 0)
                        changes[0].settings = s;
                    else
                        changes.push_back({step.at, s});
                }

                Stereo longBlocks = programme(length);
                test::render(*preparedEngine(48000.0), longBlocks, changes, [] { return 4096; });
                Stereo shortBlocks = programme(length);
                renderRunByRun(*preparedEngine(48000.0), shortBlocks, changes);
                SCOPED_TRACE(std::string(test::levelName(level)) + ", " + c.name + ", quality "
                             + std::to_string(quality));
                ASSERT_EQ(longBlocks.left, shortBlocks.left);
                ASSERT_EQ(longBlocks.right, shortBlocks.right);
            }
    }
}

TEST_F(EngineOutput, ControlGridRunsOnAcrossChunks)
{
    Stereo audio = programme(101);
    engine->process(audio.left.data(), audio.right.data(), 1, hot());
    EXPECT_EQ(engine->gridPhase, 1);
    engine->process(audio.left.data() + 1, audio.right.data() + 1, 100, hot());
    EXPECT_EQ(engine->gridPhase, 5);
    engine->process(audio.left.data(), audio.right.data(), 0, hot());
    EXPECT_EQ(engine->gridPhase, 5);
}

// A reset in the middle of a switch returns to the prepared state: the next block sounds as a
// freshly prepared engine would, from instance 0 and without a crossfade.
TEST_F(EngineOutput, ResetStartsAfreshFromTheNextBlocksSettings)
{
    EngineSettings a = hot();
    EngineSettings b = a;
    b.style = 4;
    Stereo audio = programme(3000);
    test::render(*engine, audio, {{0, a}, {2000, b}}, [] { return 128; });
    ASSERT_TRUE(engine->fading);
    engine->reset();
    EXPECT_FALSE(engine->fading);
    EXPECT_EQ(engine->activeIndex, 0);

    auto fresh = preparedEngine(48000.0);
    Stereo x = programme(4000, 0.4f, 99), y = x;
    test::render(*engine, x, b, 200);
    test::render(*fresh, y, b, 200);
    EXPECT_FALSE(engine->fading);
    EXPECT_EQ(x.left, y.left);
    EXPECT_EQ(x.right, y.right);
}

TEST_F(EngineOutput, UnpreparedEngineLeavesTheAudioAlone)
{
    SaturatorEngine e;
    Stereo in = programme(100), out = in;
    e.process(out.left.data(), out.right.data(), 100, hot());
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(out.right, in.right);
}

} // namespace
} // namespace brindlow
