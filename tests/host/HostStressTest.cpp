// The built Brindlow.vst3 driven the way strict validators and DAWs drive a plug-in: odd rates
// and block sizes, re-preparation, parameters moved every block, hostile input and state, bypass,
// programs and resets while audio runs, and the input layouts the module accepts.
#include "support/ComponentState.h"
#include "tools/host/PluginHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <random>
#include <thread>

namespace
{
using brindlow::host::HostedPlugin;

constexpr int latency = 113;
constexpr double tailSeconds = 1.0;

// Inputs stay within ±1. Before the output gain, the level matching may lift by up to 12 dB
// (four times); the bound leaves headroom for the first milliseconds of its measurement, when it
// briefly overshoots at an onset with strongly filtered settings.
constexpr float outputBound = 6.0f;

const char* const parameterIds[] = { "style",   "drive",   "punish",   "bias", "lowcut", "thump", "tone",
                                     "highcut", "steep",  "autogain", "quality", "mix", "output" };

// A fixed seed, overridable to explore; printed so a failure can be replayed.
unsigned stressSeed()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("BRINDLOW_STRESS_SEED", "20261215");
    return static_cast<unsigned> (text.getLargeIntValue());
}

juce::AudioBuffer<float> noise (std::mt19937& rng, int channels, int samples, float level)
{
    std::uniform_real_distribution<float> sample (-level, level);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, sample (rng));
    return buffer;
}

// Every sample finite and within the bound; returns a description of the first one that is not.
juce::String firstBadSample (const juce::AudioBuffer<float>& buffer, int start, int length, float bound)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = start; i < start + length; ++i)
        {
            const float x = buffer.getSample (ch, i);
            if (! std::isfinite (x) || std::abs (x) > bound)
                return "sample " + juce::String (i) + " of channel " + juce::String (ch) + " is " + juce::String (x);
        }
    return {};
}

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start = 0)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch, start), b.getReadPointer (ch, start),
                         sizeof (float) * (size_t) (a.getNumSamples() - start))
            != 0)
            return false;
    return true;
}

// Counts the host's latency notifications.
struct LatencyWatch final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++notifications;
    }
    int notifications = 0;
};

class HostStress : public testing::Test
{
protected:
    void SetUp() override
    {
        std::cout << "[   SEED   ] " << seed << " (set BRINDLOW_STRESS_SEED to change)" << std::endl;
        host = loadPlugin();
        ASSERT_NE (host, nullptr);
    }

    static std::unique_ptr<HostedPlugin> loadPlugin()
    {
        juce::String error;
        auto loaded = HostedPlugin::load (juce::File (BRINDLOW_BUNDLE), 48000.0, 512, error);
        EXPECT_NE (loaded, nullptr) << error;
        return loaded;
    }

    juce::AudioPluginInstance& plugin() { return host->instance(); }

    void set (const char* id, float normalised) { host->parameter (id)->setValueNotifyingHost (normalised); }

    void setText (const char* id, const char* text) { ASSERT_EQ (host->setFromText (id, text), "") << id; }

    // A normalised value that is often an end of the range.
    float randomValue()
    {
        const int pick = std::uniform_int_distribution<int> (0, 5) (rng);
        return pick == 0 ? 0.0f : pick == 1 ? 1.0f : std::uniform_real_distribution<float> (0.0f, 1.0f) (rng);
    }

    // Runs input through the plug-in in blocks of the given sizes (cycled); returns the output.
    juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, const std::vector<int>& sizes)
    {
        juce::AudioBuffer<float> output (input.getNumChannels(), input.getNumSamples());
        juce::MidiBuffer midi;
        size_t next = 0;
        for (int start = 0; start < input.getNumSamples();)
        {
            const int n = std::min (sizes[next++ % sizes.size()], input.getNumSamples() - start);
            juce::AudioBuffer<float> block (2, n);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, std::min (ch, input.getNumChannels() - 1), start, n);
            plugin().processBlock (block, midi);
            for (int ch = 0; ch < output.getNumChannels(); ++ch)
                output.copyFrom (ch, start, block, ch, 0, n);
            start += n;
        }
        return output;
    }

    juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, int blockSize)
    {
        return render (input, std::vector<int> { blockSize });
    }

    const unsigned seed = stressSeed();
    std::mt19937 rng { seed };
    std::unique_ptr<HostedPlugin> host;
};

//==============================================================================
// Rates and block sizes a host may choose; each row is prepared twice, the second time either
// over another active preparation or after a release, and must give the same output.
TEST_F (HostStress, EveryRateAndBlockSizeGivesBoundedRepeatableOutput)
{
    struct Row { double rate; int block; bool release; };
    const Row rows[] = { { 44100.0, 1, false },    { 44100.0, 4096, true }, { 48000.0, 17, true },
                         { 48000.0, 64, false },   { 88200.0, 512, true },  { 88200.0, 17, false },
                         { 96000.0, 4096, false }, { 96000.0, 1, true },    { 192000.0, 64, true },
                         { 192000.0, 512, false } };
    LatencyWatch watch;
    plugin().addListener (&watch);
    setText ("drive", "6");

    int notificationsAfterFirst = -1;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.rate) + " Hz, blocks of " + juce::String (row.block));
        const auto input = noise (rng, 2, 6000, 0.7f);

        plugin().prepareToPlay (row.rate, row.block);
        if (notificationsAfterFirst < 0)
            notificationsAfterFirst = watch.notifications;
        EXPECT_EQ (plugin().getLatencySamples(), latency);
        const auto first = render (input, row.block);
        EXPECT_EQ (firstBadSample (first, 0, first.getNumSamples(), outputBound), "");
        EXPECT_GT (first.getMagnitude (latency, first.getNumSamples() - latency), 0.05f);

        // The host skips a preparation that repeats the active one, so the unreleased case
        // passes through another block size.
        if (row.release)
            plugin().releaseResources();
        else
            plugin().prepareToPlay (row.rate, row.block + 1);
        plugin().prepareToPlay (row.rate, row.block);
        EXPECT_TRUE (identical (render (input, row.block), first)) << "a new preparation did not start afresh";
    }
    EXPECT_EQ (watch.notifications, notificationsAfterFirst) << "the latency was announced again";
    plugin().removeListener (&watch);
    plugin().releaseResources();
}

// A host may hand over any block size up to the prepared one, zero included; with the controls
// still, the output does not depend on how the stream is cut.
TEST_F (HostStress, BlockSizesVaryingWithinOnePreparationDoNotChangeTheOutput)
{
    setText ("drive", "7");
    setText ("bias", "0.3");
    const auto input = noise (rng, 2, 24000, 0.8f);

    plugin().prepareToPlay (48000.0, 512);
    const auto steady = render (input, 512);

    std::vector<int> sizes;
    for (int i = 0; i < 200; ++i)
        sizes.push_back (i % 7 == 0 ? 0 : std::uniform_int_distribution<int> (1, 512) (rng));
    plugin().prepareToPlay (44100.0, 512); // a rate change in between, so the next one re-prepares
    plugin().prepareToPlay (48000.0, 512);
    const auto varied = render (input, sizes);

    EXPECT_TRUE (identical (varied, steady));
    EXPECT_EQ (firstBadSample (varied, 0, varied.getNumSamples(), outputBound), "");
    plugin().releaseResources();
}

//==============================================================================
// Every control moved to a random value (often an end of its range) before every block. Then the
// input falls silent with the controls at rest: within the tail the output reaches zero, or at
// least -200 dB, and never holds a denormal.
TEST_F (HostStress, RandomControlsEveryBlockKeepTheOutputBoundedAndDecayToSilence)
{
    const char* const autoGainStates[] = { "on", "off" };
    for (const char* autoGain : autoGainStates)
    {
        SCOPED_TRACE (juce::String ("Auto Gain ") + autoGain);
        plugin().prepareToPlay (48000.0, 256);
        const int blocks = 160;
        const auto input = noise (rng, 2, blocks * 256, 1.0f);
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        float recentOutputDb[12] = {};
        for (int b = 0; b < blocks; ++b)
        {
            for (const char* id : parameterIds)
                set (id, randomValue());
            // 8x is the costly path: visited, not dwelt on.
            auto* quality = host->parameter ("quality");
            if (quality->getValue() > 0.75f && std::uniform_int_distribution<int> (0, 3) (rng) != 0)
                quality->setValueNotifyingHost (0.5f);
            setText ("autogain", autoGain);
            const float level = std::uniform_int_distribution<int> (0, 4) (rng) == 0 ? 0.0f : 1.0f;
            for (int ch = 0; ch < 2; ++ch)
            {
                block.copyFrom (ch, 0, input, ch, b * 256, 256);
                block.applyGain (ch, 0, 256, level);
            }
            plugin().processBlock (block, midi);

            // The output gain is smoothed: bound by the largest recent setting.
            recentOutputDb[b % 12] = host->parameter ("output")->getValue() * 48.0f - 24.0f;
            const float gainDb = std::max (0.0f, *std::max_element (std::begin (recentOutputDb), std::end (recentOutputDb)));
            const auto bad = firstBadSample (block, 0, 256, outputBound * juce::Decibels::decibelsToGain (gainDb));
            ASSERT_EQ (bad, "") << "block " << b;
        }

        block.clear();
        const int tailBlocks = (int) std::ceil ((tailSeconds * 48000.0 + latency) / 256.0);
        bool denormal = false;
        for (int b = 0; b < tailBlocks; ++b)
        {
            block.clear();
            plugin().processBlock (block, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    denormal = denormal || std::fpclassify (block.getSample (ch, i)) == FP_SUBNORMAL;
        }
        EXPECT_FALSE (denormal);
        EXPECT_LE (block.getMagnitude (0, 256), juce::Decibels::decibelsToGain (-200.0f, -300.0f))
            << "the last block of the tail";
        plugin().releaseResources();
    }
}

// Silence in gives silence out, whatever the settings, from the first block on.
TEST_F (HostStress, SilenceStaysSilentWithEveryStyleAndAutoGain)
{
    struct Row { const char* style; const char* autoGain; const char* bias; };
    const Row rows[] = { { "Tape", "on", "1" },       { "Tube", "off", "-1" }, { "Transformer", "on", "0" },
                         { "Triode", "off", "0.5" }, { "Pentode", "on", "-0.7" } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.style) + ", Auto Gain " + row.autoGain + ", bias " + row.bias);
        setText ("style", row.style);
        setText ("autogain", row.autoGain);
        setText ("bias", row.bias);
        setText ("drive", "10");
        plugin().prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> silence (2, 48000);
        silence.clear();
        const auto out = render (silence, 512);
        EXPECT_LE (out.getMagnitude (0, out.getNumSamples()), juce::Decibels::decibelsToGain (-200.0f, -300.0f));
        plugin().releaseResources();
    }
}

//==============================================================================
// A block of non-finite or absurd samples is treated as silence: the stream afterwards is
// exactly what it would have been with zeros there.
TEST_F (HostStress, NonFiniteInputDoesNotPoisonLaterBlocks)
{
    struct Row { const char* name; float value; bool wholeBlock; };
    const Row rows[] = { { "NaN", std::numeric_limits<float>::quiet_NaN(), true },
                         { "one NaN", std::numeric_limits<float>::quiet_NaN(), false },
                         { "+inf", std::numeric_limits<float>::infinity(), true },
                         { "one -inf", -std::numeric_limits<float>::infinity(), false },
                         { "1e30", 1.0e30f, true } };
    setText ("drive", "8");
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto input = noise (rng, 2, 8192, 0.5f);
        auto poisoned = input;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 1024; i < (row.wholeBlock ? 1536 : 1025); ++i)
            {
                input.setSample (ch, i, 0.0f);
                poisoned.setSample (ch, i, row.value);
            }
        plugin().prepareToPlay (48000.0, 512);
        const auto clean = render (input, 512);
        plugin().releaseResources();
        plugin().prepareToPlay (48000.0, 512);
        const auto out = render (poisoned, 512);
        EXPECT_EQ (firstBadSample (out, 0, out.getNumSamples(), outputBound), "");
        EXPECT_TRUE (identical (out, clean));
        plugin().releaseResources();
    }
}

//==============================================================================
// Hosts save and restore state on their own thread while audio runs. A restore gives back the
// saved values; programs change in between.
TEST_F (HostStress, StateRoundTripsWhileAudioRuns)
{
    plugin().prepareToPlay (48000.0, 128);
    std::atomic<bool> stop { false };
    std::atomic<int> badBlocks { 0 }, blocksDone { 0 };
    std::thread audio ([&]
    {
        std::mt19937 audioRng { seed + 1 };
        juce::MidiBuffer midi;
        while (! stop)
        {
            auto block = noise (audioRng, 2, 128, 0.9f);
            plugin().processBlock (block, midi);
            if (firstBadSample (block, 0, 128, outputBound * juce::Decibels::decibelsToGain (24.0f)).isNotEmpty())
                ++badBlocks;
            ++blocksDone;
        }
    });

    // Host-side moves reach the running plug-in with its next block; a save made before then
    // rightly holds the values before them.
    auto delivered = [&]
    {
        const int target = blocksDone + 2;
        while (blocksDone < target)
            std::this_thread::yield();
    };

    // Choices and switches by their text (the host keeps the unquantised value it set), the rest by value.
    auto sameValues = [] (HostedPlugin& a, HostedPlugin& b, int round)
    {
        auto same = [&] (const char* id)
        {
            auto* p = a.parameter (id);
            auto* q = b.parameter (id);
            if (p->isDiscrete())
                EXPECT_EQ (q->getText (q->getValue(), 64), p->getText (p->getValue(), 64)) << "round " << round << ", " << id;
            else
                EXPECT_NEAR (q->getValue(), p->getValue(), 1.0e-5f) << "round " << round << ", " << id;
        };
        for (const char* id : parameterIds)
            same (id);
        same ("bypass");
    };

    // Saves the running plug-in's state into state and loads it into a new instance.
    auto reloaded = [&] (juce::MemoryBlock& state)
    {
        plugin().getStateInformation (state);
        auto copy = loadPlugin();
        copy->instance().setStateInformation (state.getData(), (int) state.getSize());
        return copy;
    };

    for (int round = 0; round < 40; ++round)
    {
        for (const char* id : parameterIds)
            set (id, randomValue());
        if (host->parameter ("quality")->getValue() > 0.75f)
            set ("quality", 0.0f);
        set ("bypass", round % 5 == 0 ? 1.0f : 0.0f);
        delivered();

        juce::MemoryBlock saved;
        const auto expected = reloaded (saved);
        sameValues (*host, *expected, round);

        plugin().setCurrentProgram (std::uniform_int_distribution<int> (0, plugin().getNumPrograms() - 1) (rng));
        for (const char* id : parameterIds)
            if (std::uniform_int_distribution<int> (0, 1) (rng) == 0)
                set (id, randomValue());
        delivered();

        plugin().setStateInformation (saved.getData(), (int) saved.getSize());
        sameValues (*expected, *host, round);
        delivered();

        // What the plug-in itself now holds, saved again.
        juce::MemoryBlock again;
        sameValues (*expected, *reloaded (again), round);
    }

    delivered();
    stop = true;
    audio.join();
    EXPECT_EQ (badBlocks, 0);
    plugin().releaseResources();
}

// Random bytes and cut-short copies of a real state, in the host's wrapping and as the module's
// own state: the plug-in ignores what it cannot read, keeps working and saves again.
TEST_F (HostStress, GarbageAndTruncatedStateLeaveThePluginWorking)
{
    setText ("drive", "4.5");
    setText ("style", "Triode");
    juce::MemoryBlock hostState;
    plugin().getStateInformation (hostState);
    const auto component = testsupport::componentStateOf (hostState);
    ASSERT_GT (component.getSize(), 64u);
    auto wrapped = [&] (const juce::MemoryBlock& bytes) { return testsupport::withComponentState (hostState, bytes); };
    auto randomBytes = [&] (size_t size)
    {
        juce::MemoryBlock bytes (size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char> (std::uniform_int_distribution<int> (0, 255) (rng));
        return bytes;
    };
    auto cut = [] (const juce::MemoryBlock& whole, size_t size) { return juce::MemoryBlock (whole.getData(), size); };

    std::vector<std::pair<juce::String, juce::MemoryBlock>> states;
    for (size_t size : { (size_t) 0, (size_t) 1, (size_t) 7, (size_t) 100, (size_t) 5000 })
    {
        states.emplace_back ("host state of " + juce::String ((int) size) + " random bytes", randomBytes (size));
        states.emplace_back ("module state of " + juce::String ((int) size) + " random bytes", wrapped (randomBytes (size)));
    }
    for (size_t size : { (size_t) 4, (size_t) 8, (size_t) 9, component.getSize() / 2, component.getSize() - 32, component.getSize() - 1 })
        states.emplace_back ("module state cut to " + juce::String ((int) size) + " bytes", wrapped (cut (component, size)));
    for (size_t size : { hostState.getSize() / 2, hostState.getSize() - 1 })
        states.emplace_back ("host state cut to " + juce::String ((int) size) + " bytes", cut (hostState, size));
    auto flipped = component;
    for (int i = 0; i < 20; ++i)
        flipped[(size_t) std::uniform_int_distribution<int> (0, (int) component.getSize() - 1) (rng)] ^= 0x5a;
    states.emplace_back ("module state with flipped bytes", wrapped (flipped));

    plugin().prepareToPlay (48000.0, 512);
    for (const auto& [name, bytes] : states)
    {
        SCOPED_TRACE (name);
        plugin().setStateInformation (bytes.getData(), (int) bytes.getSize());
        for (const char* id : parameterIds)
        {
            const float v = host->parameter (id)->getValue();
            EXPECT_TRUE (v >= 0.0f && v <= 1.0f) << id << " is " << v;
        }
        const auto out = render (noise (rng, 2, 2048, 0.5f), 512);
        EXPECT_EQ (firstBadSample (out, 0, out.getNumSamples(), outputBound * juce::Decibels::decibelsToGain (24.0f)), "");

        // The real state still restores completely afterwards.
        plugin().setStateInformation (hostState.getData(), (int) hostState.getSize());
        EXPECT_EQ (host->parameter ("drive")->getText (host->parameter ("drive")->getValue(), 64), "4.5");
        EXPECT_EQ (host->parameter ("style")->getText (host->parameter ("style")->getValue(), 64), "Triode");
    }
    plugin().releaseResources();
}

//==============================================================================
// Bypass switched on and off at random block boundaries, often within its own crossfade: no
// step larger than the signal's own, and once bypass has settled the output is exactly the
// input, delayed by the latency.
TEST_F (HostStress, RapidBypassNeverStepsAndSettlesOnTheDelayedInput)
{
    const int length = 48000;
    juce::AudioBuffer<float> tone (2, length);
    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            tone.setSample (ch, i, 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 110.0f * (float) i / 48000.0f));
    auto largestStep = [] (const juce::AudioBuffer<float>& b, int from)
    {
        float step = 0.0f;
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = from + 1; i < b.getNumSamples(); ++i)
                step = std::max (step, std::abs (b.getSample (ch, i) - b.getSample (ch, i - 1)));
        return step;
    };

    setText ("drive", "6");
    plugin().prepareToPlay (48000.0, 256);
    const float wetStep = largestStep (render (tone, 256), 4800);
    const float dryStep = largestStep (tone, 0);

    plugin().prepareToPlay (44100.0, 256);
    plugin().prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> out (2, length);
    juce::MidiBuffer midi;
    auto* bypass = host->parameter ("bypass");
    int lastToggle = 0;
    for (int start = 0; start < length;)
    {
        const int n = std::min (std::uniform_int_distribution<int> (16, 256) (rng), length - start);
        if (start < length - 9600 && std::uniform_int_distribution<int> (0, 2) (rng) == 0)
        {
            bypass->setValueNotifyingHost (bypass->getValue() > 0.5f ? 0.0f : 1.0f);
            lastToggle = start;
        }
        if (start >= length - 9600 && bypass->getValue() < 0.5f)
        {
            bypass->setValueNotifyingHost (1.0f);
            lastToggle = start;
        }
        juce::AudioBuffer<float> block (2, n);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, tone, ch, start, n);
        plugin().processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, start, block, ch, 0, n);
        start += n;
    }

    EXPECT_LE (largestStep (out, 4800), 1.25f * std::max (wetStep, dryStep));
    const int settled = lastToggle + 1440 + 256;
    ASSERT_LT (settled, length);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = settled; i < length; ++i)
            ASSERT_EQ (out.getSample (ch, i), tone.getSample (ch, i - latency)) << "channel " << ch << ", sample " << i;
    plugin().releaseResources();
}

// reset() mid-stream returns the plug-in to its prepared state: what follows is what a freshly
// prepared plug-in would give.
TEST_F (HostStress, ResetMidStreamStartsAfresh)
{
    setText ("drive", "5");
    setText ("style", "Pentode");
    const auto before = noise (rng, 2, 7000, 0.9f);
    const auto after = noise (rng, 2, 9000, 0.6f);

    plugin().prepareToPlay (48000.0, 512);
    const auto fresh = render (after, 512);

    plugin().prepareToPlay (44100.0, 512);
    plugin().prepareToPlay (48000.0, 512);
    render (before, 300);
    plugin().reset();
    EXPECT_TRUE (identical (render (after, 512), fresh));
    plugin().releaseResources();
}

// The latency is one figure at every quality, and every quality's dry path lines up with it.
TEST_F (HostStress, EveryQualityKeepsTheReportedLatencyAndAlignsTheDryPath)
{
    LatencyWatch watch;
    plugin().prepareToPlay (96000.0, 512);
    plugin().addListener (&watch);
    setText ("mix", "0");
    const char* const qualities[] = { "2x", "8x", "4x" };
    for (const char* quality : qualities)
    {
        SCOPED_TRACE (quality);
        setText ("quality", quality);
        juce::AudioBuffer<float> impulse (2, 4096);
        impulse.clear();
        render (impulse, 512); // the switch to the new quality crossfades over silence
        impulse.setSample (0, 0, 0.5f);
        impulse.setSample (1, 0, -0.25f);
        const auto out = render (impulse, 512);
            EXPECT_EQ (plugin().getLatencySamples(), latency);
        EXPECT_EQ (out.getSample (0, latency), 0.5f);
        EXPECT_EQ (out.getSample (1, latency), -0.25f);
        EXPECT_EQ (out.getMagnitude (0, latency), 0.0f);
    }
    EXPECT_EQ (watch.notifications, 0);
    plugin().removeListener (&watch);
    plugin().releaseResources();
}

//==============================================================================
// The layouts a host may set up: a mono input feeds both outputs the same, a switched-off
// input is silence, and the stereo layout works again afterwards.
TEST_F (HostStress, MonoInputFeedsBothChannelsAndADisabledInputIsSilence)
{
    auto layout = plugin().getBusesLayout();
    auto mono = layout;
    mono.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (plugin().setBusesLayout (mono));
    EXPECT_EQ (plugin().getTotalNumInputChannels(), 1);

    setText ("drive", "6");
    setText ("bias", "0.4");
    const auto input = noise (rng, 1, 12000, 0.8f);
    plugin().prepareToPlay (48000.0, 333);
    juce::AudioBuffer<float> out (2, input.getNumSamples());
    juce::MidiBuffer midi;
    for (int start = 0; start < input.getNumSamples(); start += 333)
    {
        const int n = std::min (333, input.getNumSamples() - start);
        juce::AudioBuffer<float> block (2, n);
        block.copyFrom (0, 0, input, 0, start, n);
        block.copyFrom (1, 0, noise (rng, 1, n, 1.0f), 0, 0, n); // not an input channel: ignored
        plugin().processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, start, block, ch, 0, n);
    }
    plugin().releaseResources();
    EXPECT_EQ (firstBadSample (out, 0, out.getNumSamples(), outputBound), "");
    EXPECT_GT (out.getMagnitude (0, latency, out.getNumSamples() - latency), 0.05f);
    EXPECT_EQ (std::memcmp (out.getReadPointer (0), out.getReadPointer (1), sizeof (float) * (size_t) out.getNumSamples()), 0);

    // The same signal on a stereo input gives the same output.
    ASSERT_TRUE (plugin().setBusesLayout (layout));
    juce::AudioBuffer<float> both (2, input.getNumSamples());
    both.copyFrom (0, 0, input, 0, 0, input.getNumSamples());
    both.copyFrom (1, 0, input, 0, 0, input.getNumSamples());
    plugin().prepareToPlay (48000.0, 333);
    EXPECT_TRUE (identical (render (both, 333), out));
    plugin().releaseResources();

    // A host may switch the input bus off: the module takes it and hears silence.
    auto disabled = layout;
    disabled.inputBuses.getReference (0) = juce::AudioChannelSet::disabled();
    ASSERT_TRUE (plugin().setBusesLayout (disabled));
    EXPECT_EQ (plugin().getTotalNumInputChannels(), 0);
    plugin().prepareToPlay (48000.0, 333);
    const auto unheard = render (noise (rng, 2, 4000, 0.5f), 333);
    EXPECT_LE (unheard.getMagnitude (0, unheard.getNumSamples()), juce::Decibels::decibelsToGain (-200.0f, -300.0f));
    plugin().releaseResources();

    ASSERT_TRUE (plugin().setBusesLayout (layout));
    plugin().prepareToPlay (48000.0, 333);
    const auto stereo = render (noise (rng, 2, 4000, 0.5f), 333);
    EXPECT_EQ (firstBadSample (stereo, 0, stereo.getNumSamples(), outputBound), "");
    EXPECT_GT (stereo.getMagnitude (0, latency, stereo.getNumSamples() - latency), 0.05f);
    plugin().releaseResources();
}
} // namespace
