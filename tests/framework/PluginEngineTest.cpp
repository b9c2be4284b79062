// The saturation engine inside the framework: dry alignment, mix, output, bypass, input
// sanitising and block-split invariance, as a host drives the processor.
#include "framework/FxProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// Samples of delay between input and output. Output sample i is compared with input sample i -
// 113, and PluginTest expects getLatencySamples to report the same number.
constexpr int latency = 113;

// Each test gets a fresh processor, prepared at 48 kHz with at most 512 samples per block.
class EngineInFramework : public testing::Test
{
protected:
    // Tests that swap in a second processor call prepareToPlay again themselves, because no block
    // may be processed before preparation.
    void SetUp() override { fx->prepareToPlay (48000.0, 512); }

    // Takes the value in the parameter's own unit (dB, percent fraction, Hz) and converts it to
    // the normalised form the host would send.
    void set (const char* id, float value)
    {
        auto* p = fx->valueTreeState.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    // Two tones and a little noise, hot enough to reach the curves' knees.
    static juce::AudioBuffer<float> programme (int n)
    {
        juce::AudioBuffer<float> b (2, n);
        // The fixed seed makes every call return the same buffer sample for sample. Tests that
        // compare two separate renders of programme() depend on this.
        std::mt19937 rng (5);
        std::normal_distribution<float> noise (0.0f, 0.02f);
        for (int i = 0; i < n; ++i)
        {
            // The channels carry different frequencies, so an output that mixed up or shared state
            // between channels would not match.
            b.setSample (0, i, 0.4f * std::sin (0.03f * (float) i) + noise (rng));
            b.setSample (1, i, 0.4f * std::sin (0.05f * (float) i) + noise (rng));
        }
        return b;
    }

    // Processes in place in host blocks whose sizes `next` gives.
    template <typename Next>
    void render (juce::AudioBuffer<float>& audio, Next&& next)
    {
        juce::MidiBuffer midi;
        for (int done = 0; done < audio.getNumSamples();)
        {
            // The last block is cut to what remains. 4000 samples at 512 per block give seven full
            // blocks and one of 416.
            const int n = std::min (next(), audio.getNumSamples() - done);
            // The block points into the caller's own buffer, starting at `done`, so processing
            // writes the result back in place without a copy.
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, done, n);
            fx->processBlock (block, midi);
            done += n;
        }
    }

    void render (juce::AudioBuffer<float>& audio, int block = 512)
    {
        render (audio, [block] { return block; });
    }

    // Renders [from, to) of the buffer in place.
    void renderPart (juce::AudioBuffer<float>& audio, int from, int to, int block)
    {
        // Also a view onto the same memory, so the two halves of a test render into one continuous
        // buffer.
        juce::AudioBuffer<float> part (audio.getArrayOfWritePointers(), 2, from, to - from);
        render (part, block);
    }

    // Tests that need a second, untouched processor swap it into fx, so that set and render act on
    // the new one while the first stays alive in the local until the test ends.
    std::unique_ptr<vell::FxProcessor> fx { dynamic_cast<vell::FxProcessor*> (createPluginFilter()) };
};

// At mix 0 the engine's dry path is the framework's bypass path sample for sample: bypassing
// changes nothing but the rounding of the bypass blend.
TEST_F (EngineInFramework, ZeroMixLinesUpWithTheBypassPath)
{
    // 6000 is a multiple of the 300-sample block, so bypass switches exactly at a block boundary.
    set ("mix", 0.0f);
    const auto in = programme (12000);
    auto out = in;
    renderPart (out, 0, 6000, 300);
    set ("bypass", 1.0f);
    renderPart (out, 6000, 12000, 300);
    for (int i = 0; i < 6000; ++i)
        ASSERT_EQ (out.getSample (0, i), i < latency ? 0.0f : in.getSample (0, i - latency)) << i;
    for (int i = 6000; i < 12000; ++i)
        ASSERT_NEAR (out.getSample (0, i), in.getSample (0, i - latency), 1e-6f) << i;
}

TEST_F (EngineInFramework, BypassCrossfadesToTheAlignedDrySignal)
{
    const auto in = programme (19200);
    auto out = in;
    renderPart (out, 0, 9600, 256);
    set ("bypass", 1.0f);
    renderPart (out, 9600, 19200, 256);
    // After the 30 ms ramp only the delayed dry signal is heard.
    for (int i = 9600 + 1440; i < 19200; ++i)
        ASSERT_EQ (out.getSample (0, i), in.getSample (0, i - latency)) << i;
    // `step` is the largest sample-to-sample jump across the 1440-sample (30 ms) ramp plus 16
    // samples. `wetStep` is the largest jump over the 4800 samples (100 ms) of wet output before
    // the switch.
    float step = 0.0f, wetStep = 0.0f;
    for (int i = 9600; i < 9600 + 1440 + 16; ++i)
        step = std::max (step, std::abs (out.getSample (0, i) - out.getSample (0, i - 1)));
    for (int i = 4800; i < 9600; ++i)
        wetStep = std::max (wetStep, std::abs (out.getSample (0, i) - out.getSample (0, i - 1)));
    // The crossfade may not jump more than 1.5 times the wet signal's own largest step, which
    // rules out a click at the switch.
    EXPECT_LT (step, 1.5f * wetStep);
}

TEST_F (EngineInFramework, OutputLevelScalesTheWetSignal)
{
    set ("mix", 1.0f);
    set ("autogain", 0.0f);
    auto unity = programme (4000);
    render (unity);

    // A separate processor renders the same programme from a clean state, so the only difference
    // between the two runs is the output level.
    auto other = std::unique_ptr<vell::FxProcessor> (dynamic_cast<vell::FxProcessor*> (createPluginFilter()));
    std::swap (fx, other);
    fx->prepareToPlay (48000.0, 512);
    set ("mix", 1.0f);
    set ("autogain", 0.0f);
    set ("output", -6.0f);
    auto quieter = programme (4000);
    render (quieter);
    // dB to linear: 10^(0.05 * dB), about 0.501 for -6 dB. It is computed from the value the
    // parameter actually stored, so bit-exact equality below holds only if the output stage scales
    // by this same float gain.
    const float gain = std::pow (10.0f, 0.05f * fx->valueTreeState.getRawParameterValue ("output")->load());
    for (int i = 0; i < 4000; ++i)
        ASSERT_EQ (quieter.getSample (1, i), unity.getSample (1, i) * gain) << i;
}

// Non-finite and huge input samples become silence before the engine sees them.
TEST_F (EngineInFramework, NonFiniteAndHugeInputIsSilencedBeforeTheEngine)
{
    auto audio = programme (4000);
    auto clean = audio;
    // Channel 0 gets NaN at all three positions. Channel 1 gets infinity at 1001 and 1e6 at the
    // other two, so very large finite values count as invalid too.
    for (int i : { 100, 1001, 2500 })
    {
        audio.setSample (0, i, std::numeric_limits<float>::quiet_NaN());
        audio.setSample (1, i, i == 1001 ? std::numeric_limits<float>::infinity() : 1e6f);
        clean.setSample (0, i, 0.0f);
        clean.setSample (1, i, 0.0f);
    }
    render (audio);
    auto other = std::unique_ptr<vell::FxProcessor> (dynamic_cast<vell::FxProcessor*> (createPluginFilter()));
    std::swap (fx, other);
    fx->prepareToPlay (48000.0, 512);
    render (clean);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4000; ++i)
        {
            ASSERT_TRUE (std::isfinite (audio.getSample (ch, i))) << i;
            // The output must match bit for bit a run in which those samples were plain zeros.
            ASSERT_EQ (audio.getSample (ch, i), clean.getSample (ch, i)) << i;
        }
}

TEST_F (EngineInFramework, SilenceInGivesExactSilenceOutAfterTheTail)
{
    // Three seconds of audio, of which only the first 24000 samples (0.5 s) carry signal.
    auto audio = programme (48000 * 3);
    for (int ch = 0; ch < 2; ++ch)
        audio.clear (ch, 24000, 48000 * 3 - 24000);
    render (audio);
    // With denormals flushed the last filter has rung out well within two seconds.
    EXPECT_EQ (audio.getMagnitude (0, 24000 + 48000 * 2, 24000), 0.0f);
    EXPECT_EQ (audio.getMagnitude (1, 24000 + 48000 * 2, 24000), 0.0f);
    // The second after the signal stops (samples 72000..120000) may still ring, but only below
    // 1e-15.
    EXPECT_LT (audio.getMagnitude (0, 24000 + 48000, 48000), 1e-15f);
}

TEST_F (EngineInFramework, OutputDoesNotDependOnTheHostBlockSizes)
{
    // The reference uses 480-sample blocks. The second run draws sizes from 1 to 900 with seed 17,
    // so it also sends blocks larger than the 512 given to prepareToPlay.
    set ("drive", 7.0f);
    set ("mix", 0.7f);
    auto reference = programme (12000);
    render (reference, 480);

    std::mt19937 rng (17);
    std::uniform_int_distribution<int> size (1, 900);
    auto other = std::unique_ptr<vell::FxProcessor> (dynamic_cast<vell::FxProcessor*> (createPluginFilter()));
    std::swap (fx, other);
    fx->prepareToPlay (48000.0, 512);
    set ("drive", 7.0f);
    set ("mix", 0.7f);
    auto audio = programme (12000);
    render (audio, [&] { return size (rng); });
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 12000; ++i)
            ASSERT_EQ (audio.getSample (ch, i), reference.getSample (ch, i)) << ch << ", " << i;
}
} // namespace
