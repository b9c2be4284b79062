// The processor base around a scripted engine: sanitising, chunking, the bypass crossfade against
// the latency-aligned dry path, peaks and the guards of unprepared or empty blocks.
#include "support/TestProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using testsupport::TestProcessor;

constexpr float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

juce::AudioBuffer<float> constant (int n, float value)
{
    juce::AudioBuffer<float> b (2, n);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            b.setSample (ch, i, value);
    return b;
}

void silence (juce::AudioBuffer<float>& chunk) { chunk.clear(); }

class ProcessorCore : public testing::Test
{
protected:
    void make (int latency)
    {
        processor = std::make_unique<TestProcessor> (latency);
    }

    void prepare (double rate = 48000.0, int block = 512) { processor->prepareToPlay (rate, block); }

    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    }

    void setBypass (bool on) { processor->set ("bypass", on ? 1.0f : 0.0f); }

    std::unique_ptr<TestProcessor> processor = std::make_unique<TestProcessor>();
};

// Before prepareToPlay, processBlock must leave the block alone: the NaN survives, no chunk
// reaches the engine and neither peak moves.
TEST_F (ProcessorCore, BlocksBeforePreparationAreLeftUntouched)
{
    auto buffer = constant (64, nan);
    process (buffer);
    EXPECT_TRUE (std::isnan (buffer.getSample (0, 10)));
    EXPECT_TRUE (processor->chunkSizes.empty());
    EXPECT_EQ (processor->inputPeak.load(), 0.0f);
    EXPECT_EQ (processor->outputPeak.load(), 0.0f);
}

// A prepared processor given a block of zero samples still runs no chunk and records no peak.
TEST_F (ProcessorCore, EmptyBlocksAreLeftUntouched)
{
    prepare();
    juce::AudioBuffer<float> buffer (2, 0);
    process (buffer);
    EXPECT_TRUE (processor->chunkSizes.empty());
    EXPECT_EQ (processor->inputPeak.load(), 0.0f);
}

TEST_F (ProcessorCore, SanitisesInputBeforeTheEngineDryPathAndPeaksSeeIt)
{
    // Magnitudes above 10000 are zeroed like NaN and infinities, while ±10000 and -0.0 pass
    // unchanged. So 10000.5 and -20000 both become 0.
    const float in[] = { nan, inf, -inf, 10000.5f, -20000.0f, 10000.0f, -10000.0f, 0.25f, -0.0f };
    const float out[] = { 0, 0, 0, 0, 0, 10000.0f, -10000.0f, 0.25f, -0.0f };
    const int n = (int) std::size (in);

    std::vector<float> seen;
    // The engine records channel 1 of what it is handed, so the test can check that sanitising ran
    // before the engine.
    processor->engine = [&] (juce::AudioBuffer<float>& chunk)
    {
        seen.assign (chunk.getReadPointer (1), chunk.getReadPointer (1) + chunk.getNumSamples());
    };
    prepare();
    juce::AudioBuffer<float> buffer (2, n);
    for (int i = 0; i < n; ++i)
    {
        buffer.setSample (0, i, in[i]);
        buffer.setSample (1, i, in[i]);
    }
    process (buffer);

    for (int i = 0; i < n; ++i)
    {
        EXPECT_EQ (seen[(size_t) i], out[i]) << "sample " << i;
        EXPECT_EQ (buffer.getSample (0, i), out[i]) << "sample " << i;
    }
    // The input peak is 10000, not 20000, because the peak is measured after the out-of-range
    // -20000 was zeroed.
    EXPECT_EQ (processor->inputPeak.load(), 10000.0f);
}

// Channel 1 is filled with junk 5.0 to show it gets replaced. With a mono input bus, the engine
// sees channel 0 on both channels.
TEST_F (ProcessorCore, MonoInputReachesBothChannels)
{
    auto layout = processor->getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (processor->setBusesLayout (layout));
    ASSERT_EQ (processor->getTotalNumInputChannels(), 1);

    std::vector<float> left, right;
    processor->engine = [&] (juce::AudioBuffer<float>& chunk)
    {
        left.assign (chunk.getReadPointer (0), chunk.getReadPointer (0) + chunk.getNumSamples());
        right.assign (chunk.getReadPointer (1), chunk.getReadPointer (1) + chunk.getNumSamples());
    };
    prepare();
    juce::AudioBuffer<float> buffer (2, 32);
    for (int i = 0; i < 32; ++i)
    {
        buffer.setSample (0, i, 0.01f * (float) i);
        buffer.setSample (1, i, 5.0f); // junk that the copy replaces
    }
    process (buffer);

    EXPECT_EQ (left, right);
    // The expected peak is 0.31, the ramp's last value 0.01 * 31. The junk 5.0 never reaches the
    // peak.
    EXPECT_FLOAT_EQ (processor->inputPeak.load(), 0.31f);
}

TEST_F (ProcessorCore, LongHostBlocksRunInChunksOfThePreparedSize)
{
    // Asking for 64 still prepares chunks of 128, so the prepared size has a floor of 128.
    prepare (48000.0, 64);
    EXPECT_EQ (processor->preparedBlock, 128);
    auto buffer = constant (1000, 0.1f);
    process (buffer);

    // 1000 samples split as 7 * 128 = 896 plus a remainder of 104. Only the first chunk of a host
    // block is flagged as first.
    const std::vector<int> sizes { 128, 128, 128, 128, 128, 128, 128, 104 };
    EXPECT_EQ (processor->chunkSizes, sizes);
    EXPECT_EQ (processor->firstChunks, std::vector<bool> ({ true, false, false, false, false, false, false, false }));
}

TEST_F (ProcessorCore, BypassCrossfadesToDryWithARaisedCosineOver30ms)
{
    // silence is used here and in other tests so that the output carries only the dry part scaled
    // by the bypass gain.
    processor->engine = silence; // wet is silence, dry is 1: the output is the fade gain itself
    prepare (48000.0, 2048);
    setBypass (true);
    auto buffer = constant (2000, 1.0f);
    process (buffer);

    // 30 ms at 48 kHz is 1440 samples. Sample i carries gain 0.5 - 0.5 cos(pi (i + 1) / 1440), so
    // even sample 0 has taken one step and sample 1439 reaches exactly 1.
    for (int i = 0; i < 1440; ++i)
    {
        const double fade = (i + 1) / 1440.0;
        EXPECT_NEAR (buffer.getSample (0, i), 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * fade), 1e-5)
            << "sample " << i;
    }
    // At sample 719 the fade is 720 / 1440 = 0.5 and cos(pi / 2) = 0, so the gain is 0.5.
    EXPECT_NEAR (buffer.getSample (1, 719), 0.5f, 1e-5f); // halfway
    for (int i = 1439; i < 2000; ++i)
        ASSERT_EQ (buffer.getSample (1, i), 1.0f) << "sample " << i;
}

TEST_F (ProcessorCore, RampLengthFollowsTheSampleRate)
{
    processor->engine = silence;
    // At 44.1 kHz, 30 ms is 1323 samples, so the last step lands on sample 1322.
    prepare (44100.0, 2048);
    setBypass (true);
    auto buffer = constant (1400, 1.0f);
    process (buffer);
    EXPECT_LT (buffer.getSample (0, 1321), 1.0f);
    EXPECT_EQ (buffer.getSample (0, 1322), 1.0f); // 1323 steps
}

// The dry path is delayed by the reported 113 samples, so an impulse at sample 0 comes out at 113.
// Bypass is set before prepare, and the test expects full bypass from the first sample with no
// ramp.
TEST_F (ProcessorCore, BypassedImpulseComesOutAtTheReportedLatency)
{
    make (113);
    processor->engine = [] (juce::AudioBuffer<float>& chunk)
    {
        chunk.clear();
        chunk.setSample (0, 0, 0.5f); // wet junk that the full bypass must hide
    };
    setBypass (true);
    prepare();
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    buffer.setSample (1, 0, 1.0f);
    process (buffer);

    for (int i = 0; i < 256; ++i)
    {
        EXPECT_EQ (buffer.getSample (0, i), i == 113 ? 1.0f : 0.0f) << "sample " << i;
        EXPECT_EQ (buffer.getSample (1, i), i == 113 ? 1.0f : 0.0f) << "sample " << i;
    }
}

TEST_F (ProcessorCore, WithoutBypassTheWetSignalIsUntouched)
{
    // With a latency of 7 and no bypass, the output is exactly the wet gain of 0.3. No delayed dry
    // signal is mixed in.
    make (7);
    processor->engine = [] (juce::AudioBuffer<float>& chunk) { chunk.applyGain (0.3f); };
    prepare();
    auto buffer = constant (300, 0.7f);
    process (buffer);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ (buffer.getSample (0, i), 0.7f * 0.3f);
}

// The first increment marks a bulk change as running, so the bypass request is held and the output
// stays silent wet. The second increment ends the change, and the next block starts the fade,
// making its last sample positive.
TEST_F (ProcessorCore, BypassChangesWaitUntilNoBulkChangeRuns)
{
    processor->engine = silence;
    prepare();
    ++processor->changeSequence; // a bulk change is running
    setBypass (true);
    auto first = constant (256, 1.0f);
    process (first);
    EXPECT_EQ (first.getMagnitude (0, 256), 0.0f);

    ++processor->changeSequence;
    auto second = constant (256, 1.0f);
    process (second);
    EXPECT_GT (second.getSample (0, 255), 0.0f);
}

// If the engine marks its snapshot as taken within the block, the bypass requested beforehand is
// not applied to that block.
TEST_F (ProcessorCore, AnEngineSnapshotThatReadsBypassIsNotOverridden)
{
    processor->engine = [this] (juce::AudioBuffer<float>& chunk)
    {
        chunk.clear();
        processor->snapshotTaken = true; // the snapshot kept the old bypass state
    };
    prepare();
    setBypass (true);
    auto buffer = constant (256, 1.0f);
    process (buffer);
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
}

// Only the first 128-sample chunk gets a NaN, at channel 1 sample 5. That whole chunk is silenced
// on both channels and the engine is reset once. The second chunk passes 0.5 through.
TEST_F (ProcessorCore, NonFiniteWetChunkIsSilencedAndTheEngineReset)
{
    int calls = 0;
    processor->engine = [&] (juce::AudioBuffer<float>& chunk)
    {
        if (calls++ == 0)
            chunk.setSample (1, 5, nan);
    };
    prepare (48000.0, 128);
    auto buffer = constant (256, 0.5f);
    process (buffer);

    EXPECT_EQ (processor->resets, 1);
    EXPECT_EQ (buffer.getMagnitude (0, 128), 0.0f);
    EXPECT_EQ (buffer.getSample (0, 128), 0.5f);
    EXPECT_EQ (buffer.getSample (1, 255), 0.5f);
}

// With bypass already full, the non-finite wet chunk is still dropped and the engine reset, but
// the dry 0.5 reaches the output.
TEST_F (ProcessorCore, NonFiniteWetChunkKeepsTheDryPartWhenBypassed)
{
    processor->engine = [] (juce::AudioBuffer<float>& chunk) { chunk.setSample (0, 0, inf); };
    setBypass (true);
    prepare (48000.0, 128);
    auto buffer = constant (128, 0.5f);
    process (buffer);
    EXPECT_EQ (processor->resets, 1);
    EXPECT_EQ (buffer.getSample (0, 0), 0.5f);
    EXPECT_EQ (buffer.getSample (1, 127), 0.5f);
}

// After reset, the 4-sample dry delay holds zeros, so the first 4 samples are 0. From sample 4 the
// output is exactly 1, showing the bypass is settled with no ramp.
TEST_F (ProcessorCore, ResetClearsTheDryPathAndSettlesTheBypass)
{
    make (4);
    processor->engine = silence;
    setBypass (true);
    prepare();
    auto warm = constant (64, 1.0f);
    process (warm);

    processor->reset();
    EXPECT_EQ (processor->resets, 1);
    auto buffer = constant (16, 1.0f);
    process (buffer);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (buffer.getSample (0, i), i < 4 ? 0.0f : 1.0f) << "sample " << i;
}

TEST_F (ProcessorCore, PeaksHoldTheLargestMagnitudeUntilTaken)
{
    processor->engine = [] (juce::AudioBuffer<float>& chunk) { chunk.applyGain (2.0f); };
    prepare();
    auto loud = constant (64, -0.5f);
    process (loud);
    auto quiet = constant (64, 0.25f);
    process (quiet);
    EXPECT_EQ (processor->inputPeak.exchange (0.0f), 0.5f);
    EXPECT_EQ (processor->outputPeak.exchange (0.0f), 1.0f);

    auto again = constant (64, 0.25f);
    process (again);
    EXPECT_EQ (processor->inputPeak.load(), 0.25f);
    EXPECT_EQ (processor->outputPeak.load(), 0.5f);
}

TEST (ProcessorBuses, AcceptStereoOutWithStereoOrMonoIn)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool accepted; };
    // Only stereo out with stereo or mono in is accepted. Disabled or surround inputs and
    // non-stereo outputs are refused.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },   { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },    { Set::mono(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false }, { Set::create5point1(), Set::stereo(), false },
        { Set::stereo(), Set::quadraphonic(), false },
    };
    TestProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (ProcessorIdentity, NameTailBypassAndEditor)
{
    TestProcessor processor;
    EXPECT_EQ (processor.getName(), "Test");
    EXPECT_EQ (processor.getTailLengthSeconds(), 1.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());

    const auto& parameters = processor.getParameters();
    // The bypass parameter is appended after the processor's own parameters, so there is exactly
    // one extra and it is last.
    ASSERT_EQ (parameters.size(), (int) TestProcessor::parameters().size() + 1);
    auto* last = dynamic_cast<juce::RangedAudioParameter*> (parameters.getLast());
    EXPECT_EQ (last->getParameterID(), "bypass");
    EXPECT_EQ (last->getName (32), "Bypass");
    EXPECT_EQ (processor.getBypassParameter(), last);
    EXPECT_NE (dynamic_cast<vell::param::BooleanParameter*> (last), nullptr);
}

// A second prepare resizes to the new block size. With latency 10, each dry delay line holds
// latency + 1 = 11 samples.
TEST (ProcessorIdentity, PreparingTwiceKeepsBuffersSized)
{
    TestProcessor processor (10);
    processor.prepareToPlay (44100.0, 256);
    processor.prepareToPlay (96000.0, 1024);
    EXPECT_EQ (processor.preparedRate, 96000.0);
    EXPECT_EQ (processor.dryScratch.getNumSamples(), 1024);
    EXPECT_EQ (processor.dryDelay[0].size(), 11u);
    EXPECT_EQ (processor.dryDelay[1].size(), 11u);
}
} // namespace
