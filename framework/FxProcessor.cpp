/*
 * Implements the effect base's audio side. This covers construction with the bypass parameter
 * added, bus rules and preparation. It also covers processBlock, which sanitises the input and
 * runs the product's processDsp chunk by chunk through a scratch-sized window. When bypass is on,
 * processBlock crossfades the wet result with a latency-aligned copy of the dry input. Until
 * prepareToPlay has sized the scratch, processBlock leaves the buffer as it is. The peak atomics
 * and the bypass state are shared with the editor and the parameter tree.
 */
#include "FxProcessor.h"
#include "WebEditor.h"

#include <BinaryData.h>

#include <algorithm>
#include <cmath>

namespace vell
{
namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout withBypass (
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters)
{
    // Every product's layout gains the "bypass" toggle, which the constructor then looks up by
    // that id.
    parameters.push_back (param::toggle ("bypass", "Bypass", false));
    return { std::make_move_iterator (parameters.begin()), std::make_move_iterator (parameters.end()) };
}

juce::String resourceText (const char* name)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource (name, size);
    // A missing or empty resource gives an empty string to parse.
    return data != nullptr && size > 0 ? juce::String::fromUTF8 (data, size) : juce::String();
}
} // namespace

FxProcessor::FxProcessor (std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters, juce::String name,
                          double tail)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      keepIds ({ "bypass" }),
      valueTreeState (*this, &undoManager, "STATE", withBypass (std::move (parameters))),
      pluginName (std::move (name)),
      tailSeconds (tail),
      dryDelay (2, std::vector<float> (1, 0.0f))
{
    bypassParameter = valueTreeState.getParameter ("bypass");
    bypassValue = valueTreeState.getRawParameterValue ("bypass");
    parseFactoryPresets (resourceText ("presets_json"));
}

FxProcessor::~FxProcessor() = default;

const juce::String FxProcessor::getName() const { return pluginName; }
void FxProcessor::releaseResources() {}
double FxProcessor::getTailLengthSeconds() const { return tailSeconds; }
bool FxProcessor::acceptsMidi() const { return false; }
bool FxProcessor::producesMidi() const { return false; }
juce::AudioProcessorParameter* FxProcessor::getBypassParameter() const { return bypassParameter; }
bool FxProcessor::hasEditor() const { return true; }
void FxProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* FxProcessor::createEditor()
{
    return new WebEditor (*this);
}

bool FxProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;
    const auto input = layouts.getMainInputChannelSet();
    // Mono input is accepted because processBlock copies channel 0 into channel 1 before
    // processing.
    return input == juce::AudioChannelSet::stereo() || input == juce::AudioChannelSet::mono();
}

//==============================================================================
void FxProcessor::settleBypass()
{
    bypassed = bypassValue->load() > 0.5f;
    // Jumps the ramp to the current bypass state, so a prepare or reset never fades.
    bypassRamp.setCurrentAndTargetValue (bypassed ? 1.0f : 0.0f);
}

void FxProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // At least 128 samples; larger host blocks are processed in chunks of this size.
    const int scratchSize = std::max (128, maximumExpectedSamplesPerBlock);
    if (dryScratch.getNumChannels() != 2 || dryScratch.getNumSamples() != scratchSize)
        dryScratch.setSize (2, scratchSize);

    firstChunk = true;
    prepareDsp (sampleRate, scratchSize);

    // Read only after prepareDsp, which sets the latency.
    const int latency = std::max (0, getLatencySamples());
    for (auto& line : dryDelay)
        line.assign (static_cast<size_t> (latency) + 1, 0.0f);
    dryWriteIndex = 0;

    // A rate that is not a positive finite number gives no ramp rather than an undefined step count.
    const double steps = sampleRate > 0.0 && std::isfinite (sampleRate) ? std::floor (sampleRate * 0.03) : 0.0;
    // At 48000 Hz the fade takes 1440 steps, 30 ms.
    bypassRamp.reset (static_cast<int> (std::min (steps, 1.0e9)));
    settleBypass();
}

void FxProcessor::reset()
{
    resetDsp();
    for (auto& line : dryDelay)
        std::fill (line.begin(), line.end(), 0.0f);
    dryWriteIndex = 0;
    settleBypass();
}

void FxProcessor::raisePeak (std::atomic<float>& peak, float value)
{
    // A read then an exchange, no compare-and-swap loop: an editor reset that falls in between is
    // overwritten, so that peak is reported once more.
    peak.exchange (std::max (peak.load(), value));
}

void FxProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    // A zero-length block, or one that arrives before prepareToPlay has sized the scratch, passes
    // through untouched.
    if (n < 1 || dryScratch.getNumSamples() == 0)
        return;

    // NaN, infinities and magnitudes above 10000 fail the test and become silence.
    for (int ch = 0; ch < getTotalNumInputChannels(); ++ch)
    {
        auto* x = buffer.getWritePointer (ch);
        for (int i = 0; i < n; ++i)
            if (! (std::abs (x[i]) <= 10000.0f))
                x[i] = 0.0f;
    }

    if (getTotalNumInputChannels() == 1)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    raisePeak (inputPeak, buffer.getMagnitude (0, n));

    snapshotTaken = false;
    const int latency = getLatencySamples();
    const int lineLength = static_cast<int> (dryDelay[0].size());
    float* lines[2] = { dryDelay[0].data(), dryDelay[1].data() };

    // A 1000-sample block with a 512-sample scratch runs chunks of 512 and 488.
    for (int start = 0; start < n;)
    {
        const int m = std::min (dryScratch.getNumSamples(), n - start);
        dryScratch.copyFrom (0, 0, buffer, 0, start, m);
        dryScratch.copyFrom (1, 0, buffer, 1, start, m);

        // The chunk aliases the host buffer at start, so processDsp writes the wet signal in place
        // while dryScratch keeps the dry input.
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), 2, start, m);
        firstChunk = start == 0;
        processDsp (chunk);

        if (firstChunk)
        {
            float raw = 0.0f;
            // Bypass is reread only on the first chunk, only if processDsp has not set
            // snapshotTaken, and only from a read that saw no bulk change; otherwise the previous
            // state stands.
            if (! snapshotTaken && readConsistently ([&] { raw = bypassValue->load(); }))
                bypassed = raw > 0.5f;
            bypassRamp.setTargetValue (bypassed ? 1.0f : 0.0f);
        }

        float* wet[2] = { chunk.getWritePointer (0), chunk.getWritePointer (1) };
        bool finite = true;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < m; ++i)
                finite = finite && std::isfinite (wet[ch][i]);
        // One non-finite wet sample silences the whole chunk and resets the engine.
        if (! finite)
        {
            chunk.clear();
            resetDsp();
        }

        const float* dry[2] = { dryScratch.getReadPointer (0), dryScratch.getReadPointer (1) };
        for (int i = 0; i < m; ++i)
        {
            const float fade = bypassRamp.getNextValue();
            // Raised-cosine fade: fade 0.25 gives gain ≈ 0.146, and 0.5 gives 0.5.
            const float gain = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * fade);
            const int readIndex = (dryWriteIndex - latency + lineLength) % lineLength;
            for (int ch = 0; ch < 2; ++ch)
            {
                // Written before the read and on every sample, even at gain 0, so the line stays
                // current for the next fade-in.
                lines[ch][dryWriteIndex] = dry[ch][i];
                if (gain > 0.0f)
                    wet[ch][i] = (1.0f - gain) * wet[ch][i] + gain * lines[ch][readIndex];
            }
            dryWriteIndex = (dryWriteIndex + 1) % lineLength;
        }

        start += m;
    }

    // Measured after the bypass mix, so it reports what the host receives.
    raisePeak (outputPeak, buffer.getMagnitude (0, n));
}
} // namespace vell
