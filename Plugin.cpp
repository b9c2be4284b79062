// Brindlow: the effect processor, its parameter layout and the once-per-block settings snapshot.
#include "framework/FxProcessor.h"

#include <EngineSettings.h>
#include <SaturatorEngine.h>
#include <ShaperModelStore.h>

#include <array>

namespace
{
using brindlow::EngineSettings;
using brindlow::SaturatorEngine;

std::vector<std::unique_ptr<juce::RangedAudioParameter>> params()
{
    namespace p = vell::param;
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> layout;
    layout.push_back (p::choice ("style", "Style", { "Tape", "Tube", "Transformer", "Triode", "Pentode" }, 0));
    layout.push_back (p::lin ("drive", "Drive", 0.0f, 10.0f, 3.0f, "", 1));
    layout.push_back (p::lin ("punish", "Punish", 0.0f, 10.0f, 0.0f, "", 1));
    layout.push_back (p::lin ("bias", "Bias", -1.0f, 1.0f, 0.0f, "", 2));
    layout.push_back (p::log ("lowcut", "Low Cut", 20.0f, 1000.0f, 20.0f, "Hz", 0));
    layout.push_back (p::toggle ("thump", "Thump", false));
    layout.push_back (p::lin ("tone", "Tone", -12.0f, 12.0f, 0.0f, "", 1));
    layout.push_back (p::log ("highcut", "High Cut", 1000.0f, 20000.0f, 20000.0f, "Hz", 0));
    layout.push_back (p::toggle ("steep", "Steep", false));
    layout.push_back (p::toggle ("autogain", "Auto Gain", true));
    layout.push_back (p::choice ("quality", "Quality", { "2x", "4x", "8x" }, 1));
    layout.push_back (p::pct ("mix", "Mix", 1.0f));
    layout.push_back (p::lin ("output", "Output", -24.0f, 24.0f, 0.0f, "dB", 1));
    return layout;
}

class SaturatorPlugin final : public vell::FxProcessor
{
public:
    // The parameter pointers and defaults are gathered before the first refreshSettings call,
    // because readSettings dereferences every entry of raw and bypassRaw.
    SaturatorPlugin() : vell::FxProcessor (params(), "Brindlow", 1.0)
    {
        // The shaper tables take a while; the first plug-in created starts them so that its first
        // preparation finds them ready or nearly so.
        brindlow::startShaperModelBuild();
        for (size_t i = 0; i < ids.size(); ++i)
        {
            raw[i] = valueTreeState.getRawParameterValue (ids[i]);
            // Host defaults are normalised to 0..1, so each one is mapped back into its real
            // range; for example, Drive's default becomes 3.0 within 0..10.
            defaults[i] = valueTreeState.getParameter (ids[i])->convertFrom0to1 (
                valueTreeState.getParameter (ids[i])->getDefaultValue());
        }
        // "bypass" is not in the layout built by params(), so it is looked up by name through its
        // own pointer.
        bypassRaw = valueTreeState.getRawParameterValue ("bypass");
        refreshSettings();
    }

    ~SaturatorPlugin() override = default;

    void prepareDsp (double sampleRate, int maxBlock) override
    {
        refreshSettings();
        engine.prepare (sampleRate, maxBlock);
        // Latency is reported to the host only when the engine's figure differs from the one
        // already set.
        if (engine.latency != getLatencySamples())
            setLatencySamples (engine.latency);
    }

    void processDsp (juce::AudioBuffer<float>& chunk) override
    {
        refreshSettings();
        // The snapshot is taken once per block, so every sample of the chunk sees the same
        // settings.
        engine.process (chunk.getWritePointer (0), chunk.getWritePointer (1), chunk.getNumSamples(), settings);
    }

    void resetDsp() override { engine.reset(); }

private:
    // Each position in ids indexes raw, defaults and SettingValues alike, so the names must stay
    // in the order readSettingValues reads its values.
    static constexpr std::array<const char*, brindlow::settingCount> ids { "style", "drive", "punish", "bias", "lowcut", "thump", "tone",
                                                       "highcut", "steep", "autogain", "quality", "mix", "output" };

    // A sequence-lock read: a bulk change of several parameters is seen entirely or not at all,
    // and the audio thread never waits.
    void refreshSettings()
    {
        if (! firstChunk)
            return;
        snapshotTaken = true;

        // The copy starts from the current settings, so any field the read does not write keeps
        // its previous value.
        EngineSettings copy = settings;
        float bypassNow = 0.0f;
        const bool consistent = readConsistently ([&]
        {
            copy.generation = applySerial.load() + presetSerial.load();
            bypassNow = bypassRaw->load();
            readSettings (copy);
        });
        // If no consistent read was achieved, the previous settings and bypass state stay in force
        // for this block.
        if (! consistent)
            return;
        settings = copy;
        // The bypass toggle's raw value is compared against 0.5 rather than tested for equality.
        bypassed = bypassNow > 0.5f;
    }

    void readSettings (EngineSettings& s) const
    {
        brindlow::SettingValues values;
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = raw[i]->load();
        brindlow::readSettingValues (values, defaults, s);
    }

    EngineSettings settings;
    SaturatorEngine engine;
    std::array<std::atomic<float>*, brindlow::settingCount> raw {};
    brindlow::SettingValues defaults {};
    std::atomic<float>* bypassRaw = nullptr;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The host takes ownership of the returned processor.
    return new SaturatorPlugin();
}
