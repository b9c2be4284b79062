/*
 * A processor on the framework whose engine a test supplies as a callback, and which records how
 * the framework drives it. The framework calls prepareDsp, processDsp and resetDsp; each stores
 * what it was given in public fields a test reads afterwards. values, rawValues and set give the
 * test the parameters in host order, either normalised or as the audio thread reads them.
 */
#pragma once

// A product on the framework with a scripted engine, for testing the framework on its own.
#include "framework/FxProcessor.h"

#include <functional>

namespace testsupport
{
class TestProcessor : public vell::FxProcessor
{
public:
    explicit TestProcessor (int engineLatency = 0)
        : vell::FxProcessor (parameters(), "Test", 1.0), latency (engineLatency)
    {
    }

    static std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters()
    {
        std::vector<std::unique_ptr<juce::RangedAudioParameter>> list;
        list.push_back (vell::param::choice ("style", "Style", { "Tape", "Tube", "Transformer", "Triode", "Pentode" }, 0));
        list.push_back (vell::param::lin ("drive", "Drive", 0.0f, 10.0f, 3.0f, "", 1));
        list.push_back (vell::param::log ("lowcut", "Low Cut", 20.0f, 1000.0f, 20.0f, "Hz", 0));
        list.push_back (vell::param::toggle ("thump", "Thump", false));
        list.push_back (vell::param::choice ("quality", "Quality", { "2x", "4x", "8x" }, 1));
        list.push_back (vell::param::pct ("mix", "Mix", 1.0f));
        return list;
    }

    void prepareDsp (double sampleRate, int blockSize) override
    {
        preparedRate = sampleRate;
        preparedBlock = blockSize;
        // Reports the constructor's latency again on every prepare, so a test can check what the
        // host sees after preparing.
        setLatencySamples (latency);
    }

    void processDsp (juce::AudioBuffer<float>& chunk) override
    {
        chunkSizes.push_back (chunk.getNumSamples());
        // Both vectors grow together, one entry per call, so index i pairs a chunk's length with
        // the framework's firstChunk flag for it.
        firstChunks.push_back (firstChunk);
        if (engine)
            engine (chunk);
    }

    void resetDsp() override { ++resets; }

    juce::RangedAudioParameter& parameter (const char* id) { return *valueTreeState.getParameter (id); }

    // Every parameter's normalised value, in host order.
    std::vector<float> values() const
    {
        std::vector<float> v;
        for (auto* p : getParameters())
            v.push_back (p->getValue());
        return v;
    }
    void set (const char* id, float normalised) { parameter (id).setValueNotifyingHost (normalised); }

    // Every parameter's value as the audio thread reads it (denormalised), in host order.
    std::vector<float> rawValues() const
    {
        std::vector<float> v;
        for (auto* p : getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                v.push_back (valueTreeState.getRawParameterValue (ranged->getParameterID())->load());
        return v;
    }

    int latency;
    double preparedRate = 0.0;
    int preparedBlock = 0;
    int resets = 0;
    std::vector<int> chunkSizes;
    std::vector<bool> firstChunks;
    std::function<void (juce::AudioBuffer<float>&)> engine; // replaces the wet signal when set
};
} // namespace testsupport
