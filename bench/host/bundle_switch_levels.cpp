// bundle_switch_levels: switches of instances measured through the built Brindlow.vst3, loaded
// through JUCE's VST3 hosting classes, with the settings sent as a host sends them: parameter
// changes by the plug-in's parameter ids, A/B or preset steps as host state restores, host
// program changes, and automation lanes that move a value over some milliseconds.
//
// The same measure as bench/switch_levels (the engine alone): drive 4, Auto Gain on, a setting
// toggled a, b, a, b in stretches of about 2.1 s, each switch from the second on judged by the
// peak in 5 ms windows over the louder steady render and the level in 50 ms windows under the
// quieter one, the first switch moved over one beat of the drum loop in `instants` steps.
// Beside each case the engine alone is rendered on the same instants with the same settings as
// the engine tests give them (an automation lane there is a step), and the largest sample
// difference between the two paths is printed: -999 when they agree bit for bit.
//
// Two ways of reaching a switch instant that is no block boundary of the host's grid:
//   between   (default) the host's first block is shorter, so every switch falls on a boundary,
//             and the value is set on the hosted parameter before the block it starts;
//   --midblock blocks of a fixed size from the start, and each change goes to the processor as a
//             point at its sample offset inside the block (what a host with sample-accurate
//             automation sends), by calling the component's process() directly.
//
//   build/bench/bundle_switch_levels --help
#include "SwitchLevels.h"
#include "tools/host/PluginHost.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
using brindlow::host::HostedPlugin;
using brindlow::test::Stereo;
namespace vst = Steinberg::Vst;

const char* const usage = R"(usage: bundle_switch_levels [options]

Switches through Brindlow.vst3 as a host sends them, judged against steady renders of the two
settings (peak over the louder in 5 ms windows, level under the quieter in 50 ms windows), the
first switch swept over one beat. Prints per case the worst of the sweep and how many instants
fall outside 3 dB.

  --bundle PATH    the bundle (default: Brindlow.vst3 of this build)
  --rate HZ        sample rate (default 48000)
  --mix PERCENT    mix (default 100)
  --block N        host block size (default 512)
  --midblock       changes sent inside blocks at their sample offsets (default: between blocks,
                   the first block shortened so the switches fall on boundaries)
  --instants N     switch instants over one beat (default 24)
  --quality Q      2x, 4x or 8x (default 4x)
  --engine-ftz     run the engine side with denormals flushed to zero, as the plug-in's
                   processBlock does (the engine tests run without)
  --only TEXT      only the cases whose "name, input" holds TEXT (alternatives split by |)
  --trace MS       no sweep: the one instant MS into the beat, printed in 25 ms steps around its
                   switches from the second on (levels of the 50 ms window, peaks of 5 ms windows
                   over the step, each in dBFS: switched render, a alone, b alone)
)";

// One setting as a user types it: parameter id and text.
using Edits = std::vector<std::pair<std::string, std::string>>;

enum class Kind
{
    parameters, // the host sets the parameters that differ
    state,      // the host restores a saved state (its A/B compare, a preset recall)
    program     // the host chooses one of the plug-in's programs (the factory presets, as they are)
};

struct Case
{
    const char* name;
    const char* input;
    Edits a, b;
    Kind kind = Kind::parameters;
    bool autogain = true;
    bool bothWays = true; // false: only a -> b switches are judged (the way back ramps)
    double rampMs = 0.0;  // a host's automation moving from one value to the other over this time
};

const std::vector<Case> cases = {
    { "Low Cut 20 <-> 300 Hz", "drums", {}, { { "lowcut", "300" } } },
    { "Low Cut 20 <-> 600 Hz", "drums", {}, { { "lowcut", "600" } } },
    { "Low Cut 20 <-> 300 Hz", "pink", {}, { { "lowcut", "300" } } },
    { "Low Cut 20 <-> 300 Hz", "sine", {}, { { "lowcut", "300" } } },
    { "High Cut 20000 <-> 1000 Hz", "pink", {}, { { "highcut", "1000" } } },
    { "High Cut 20000 <-> 1000 Hz", "drums", {}, { { "highcut", "1000" } } },
    { "Style Tape <-> Triode", "drums", {}, { { "style", "Triode" } } },
    { "Style Tape <-> Triode", "sine", {}, { { "style", "Triode" } } },
    { "Style Tape <-> Tube", "drums", {}, { { "style", "Tube" } } },
    { "Style Tube <-> Pentode", "pink", { { "style", "Tube" } }, { { "style", "Pentode" } } },
    { "Style Transformer <-> Triode", "drums", { { "style", "Transformer" } }, { { "style", "Triode" } } },
    { "Quality 4x <-> 2x", "drums", {}, { { "quality", "2x" } } },
    { "Quality 4x <-> 8x", "pink", {}, { { "quality", "8x" } } },
    { "Thump at 120 Hz", "drums", { { "lowcut", "120" } }, { { "lowcut", "120" }, { "thump", "on" } } },
    { "Steep at 3 kHz", "pink", { { "highcut", "3000" } }, { { "highcut", "3000" }, { "steep", "on" } } },
    { "Tone 0 <-> -12", "drums", {}, { { "tone", "-12" } } },
    { "Tone 0 <-> 12", "pink", {}, { { "tone", "12" } } },
    { "drive 10 + punish 5 -> 4", "drums", { { "drive", "10" }, { "punish", "5" } }, {}, Kind::parameters, true, false },
    { "bias -0.75 <-> 0.75", "drums", { { "bias", "-0.75" } }, { { "bias", "0.75" } } },
    { "preset Low Cut 100 <-> 300 Hz", "drums", { { "lowcut", "100" } }, { { "lowcut", "300" } }, Kind::state },
    { "preset Tone 0 <-> -12", "drums", {}, { { "tone", "-12" } }, Kind::state },
    { "preset Tone 0 <-> -12", "pink", {}, { { "tone", "-12" } }, Kind::state },
    { "preset Tone 0 <-> 12", "pink", {}, { { "tone", "12" } }, Kind::state },
    { "preset High Cut 20000 <-> 1000 Hz", "pink", {}, { { "highcut", "1000" } }, Kind::state },
    { "A/B: Style, Low Cut, Tone", "drums", {}, { { "style", "Tube" }, { "lowcut", "250" }, { "tone", "4" } }, Kind::state },
    { "A/B: Style, Tone", "drums", {}, { { "style", "Tube" }, { "tone", "4" } }, Kind::state },
    { "A/B: Style, Tone -12", "pink", {}, { { "style", "Tube" }, { "tone", "-12" } }, Kind::state },
    { "A/B: Style, Tone +12", "drums", {}, { { "style", "Tube" }, { "tone", "12" } }, Kind::state },
    { "A/B: Style, High Cut", "pink", {}, { { "style", "Tube" }, { "highcut", "1000" } }, Kind::state },
    { "A/B: Style, Drive, Tone, High Cut", "drums", {},
      { { "style", "Tube" }, { "drive", "6" }, { "tone", "4" }, { "highcut", "8000" } }, Kind::state },
    { "Low Cut ramp 21 <-> 300 Hz", "drums", { { "lowcut", "21" } }, { { "lowcut", "300" } } },
    // Host programs: whole factory sounds, each at its own drive, mix and cuts.
    { "program Default <-> Smoky Kick", "drums", { { "program", "Default" } }, { { "program", "Smoky Kick" } }, Kind::program },
    { "program Sub Safe <-> Lo-Fi Phone", "drums", { { "program", "Sub Safe" } }, { { "program", "Lo-Fi Phone" } }, Kind::program },
    { "program Tape Sheen <-> Deep Fried", "pink", { { "program", "Tape Sheen" } }, { { "program", "Deep Fried" } }, Kind::program },
    { "program Warm Mic <-> Broken Jukebox", "drums", { { "program", "Warm Mic" } }, { { "program", "Broken Jukebox" } }, Kind::program },
    // The values of two of those programs as an A/B state restore, and their parts alone.
    { "A/B: Sub Safe <-> Lo-Fi Phone values", "drums",
      { { "drive", "5" }, { "lowcut", "150" }, { "tone", "1" }, { "mix", "50" } },
      { { "style", "Pentode" }, { "drive", "5" }, { "punish", "2" }, { "lowcut", "420" }, { "highcut", "3400" }, { "steep", "on" }, { "mix", "100" } },
      Kind::state },
    { "A/B: Warm Mic <-> Broken Jukebox values", "drums",
      { { "style", "Tube" }, { "drive", "3" }, { "lowcut", "80" }, { "tone", "-1" }, { "highcut", "15000" }, { "mix", "100" } },
      { { "style", "Transformer" }, { "drive", "8.5" }, { "punish", "7" }, { "bias", "0.8" }, { "lowcut", "300" }, { "highcut", "2800" }, { "steep", "on" }, { "mix", "100" } },
      Kind::state },
    { "A/B: mix 50 <-> 100 %", "drums", { { "mix", "50" } }, { { "mix", "100" } }, Kind::state },
    { "A/B: Style Tape <-> Pentode, mix 50 <-> 100 %", "drums", { { "mix", "50" } }, { { "style", "Pentode" }, { "mix", "100" } }, Kind::state },
    { "A/B: Low Cut 150 <-> 420, High Cut 3400 Steep", "drums", { { "lowcut", "150" } },
      { { "lowcut", "420" }, { "highcut", "3400" }, { "steep", "on" } }, Kind::state },
    { "A/B: High Cut 20000 <-> 3400 Hz Steep", "drums", {}, { { "highcut", "3400" }, { "steep", "on" } }, Kind::state },
    { "A/B: High Cut 20000 <-> 3400 Hz", "drums", {}, { { "highcut", "3400" } }, Kind::state },
    { "A/B: Low Cut 150 <-> 420, High Cut 3400", "drums", { { "lowcut", "150" } },
      { { "lowcut", "420" }, { "highcut", "3400" } }, Kind::state },
    { "A/B: Low Cut 150 <-> 420, High Cut 3400 Steep", "pink", { { "lowcut", "150" } },
      { { "lowcut", "420" }, { "highcut", "3400" }, { "steep", "on" } }, Kind::state },
    { "Low Cut 150 <-> 420, High Cut 3400 Steep", "drums", { { "lowcut", "150" } },
      { { "lowcut", "420" }, { "highcut", "3400" }, { "steep", "on" } } },
    { "High Cut 20000 <-> 3400 Hz Steep", "drums", {}, { { "highcut", "3400" }, { "steep", "on" } } },
    { "High Cut 20000 <-> 3400 Hz", "drums", {}, { { "highcut", "3400" } } },
    { "A/B: drive 3 <-> 8.5, punish 7, bias 0.8", "drums", { { "drive", "3" } },
      { { "drive", "8.5" }, { "punish", "7" }, { "bias", "0.8" } }, Kind::state },
    // Automation lanes: the normalised values move in a line, block by block or in points inside
    // the blocks; the engine sees each block's value (the last point of a block's queue).
    { "automation Low Cut 20 <-> 300 Hz, 100 ms", "drums", {}, { { "lowcut", "300" } }, Kind::parameters, true, true, 100.0 },
    { "automation Low Cut 20 <-> 600 Hz, 20 ms", "drums", {}, { { "lowcut", "600" } }, Kind::parameters, true, true, 20.0 },
    { "automation Low Cut 20 <-> 300 Hz, 100 ms", "pink", {}, { { "lowcut", "300" } }, Kind::parameters, true, true, 100.0 },
    { "automation High Cut 20000 <-> 1000 Hz, 100 ms", "pink", {}, { { "highcut", "1000" } }, Kind::parameters, true, true, 100.0 },
    { "automation Tone 0 <-> -12, 100 ms", "drums", {}, { { "tone", "-12" } }, Kind::parameters, true, true, 100.0 },
    { "automation drive 10 <-> 4, 50 ms", "drums", { { "drive", "10" } }, {}, Kind::parameters, true, true, 50.0 },
    { "automation bias -0.75 <-> 0.75, 100 ms", "drums", { { "bias", "-0.75" } }, { { "bias", "0.75" } }, Kind::parameters, true, true, 100.0 },
    { "Low Cut 20 <-> 300 Hz, Auto Gain off", "drums", {}, { { "lowcut", "300" } }, Kind::parameters, false },
    { "Style Tape <-> Triode, Auto Gain off", "drums", {}, { { "style", "Triode" } }, Kind::parameters, false },
};

struct Options
{
    juce::File bundle { BRINDLOW_BUNDLE };
    double rate = 48000.0;
    juce::String mix = "100", quality = "4x", only;
    int block = 512;
    int instants = 24;
    bool midBlock = false;
    bool engineFtz = false; // the engine side with denormals flushed, as the plug-in runs it
    double traceMs = -1.0; // with --trace: the instant to print window by window, in ms into the beat
};

// A setting resolved on a hosted instance: every parameter's normalised value, and the state a
// host would save with it.
struct Resolved
{
    std::vector<std::pair<vst::ParamID, float>> values; // in the plug-in's parameter order
    juce::MemoryBlock state;
    int program = -1;
};

const char* const parameterIds[] = { "style", "drive", "punish", "bias", "lowcut", "thump", "tone",
                                     "highcut", "steep", "autogain", "quality", "mix", "output" };

vst::ParamID paramIdOf (const char* id)
{
    return (vst::ParamID) HostedPlugin::hostNumber (id).getLargeIntValue();
}

std::unique_ptr<HostedPlugin> load (const Options& o, int maxBlock)
{
    juce::String error;
    auto host = HostedPlugin::load (o.bundle, o.rate, maxBlock, error);
    if (host == nullptr)
    {
        std::cerr << "bundle_switch_levels: " << error << std::endl;
        std::exit (1);
    }
    return host;
}

Resolved resolve (const Options& o, const Case& c, const Edits& edits)
{
    auto host = load (o, o.block);
    Resolved r;
    if (c.kind == Kind::program)
    {
        const juce::String name = edits.front().second;
        for (int i = 0; i < host->instance().getNumPrograms(); ++i)
            if (host->instance().getProgramName (i) == name)
                r.program = i;
        if (r.program < 0 || ! host->selectProgram (name))
        {
            std::cerr << "bundle_switch_levels: no program " << name << std::endl;
            std::exit (1);
        }
    }
    else
    {
            Edits all = { { "drive", "4" }, { "mix", o.mix.toStdString() }, { "quality", o.quality.toStdString() },
                      { "autogain", c.autogain ? "on" : "off" } };
        all.insert (all.end(), edits.begin(), edits.end());
        for (const auto& [id, text] : all)
            if (const auto message = host->setFromText (id, text); message.isNotEmpty())
            {
                std::cerr << "bundle_switch_levels: " << message << std::endl;
                std::exit (1);
            }
    }
    for (const char* id : parameterIds)
        r.values.emplace_back (paramIdOf (id), host->parameter (id)->getValue());
    host->instance().getStateInformation (r.state);
    return r;
}

// The same setting as the engine tests give it: the values as typed, no host in between.
brindlow::EngineSettings engineSettingsOf (const Options& o, const Case& c, const Edits& edits)
{
    brindlow::EngineSettings s;
    s.drive = 4.0f;
    s.mix = (float) o.mix.getDoubleValue() / 100.0f;
    s.autogain = c.autogain;
    const auto indexOf = [] (const std::vector<std::string>& names, const std::string& name)
    { return (int) (std::find (names.begin(), names.end(), name) - names.begin()); };
    const std::vector<std::string> qualities { "2x", "4x", "8x" },
        styles { "Tape", "Tube", "Transformer", "Triode", "Pentode" };
    s.quality = indexOf (qualities, o.quality.toStdString());
    const std::map<std::string, float brindlow::EngineSettings::*> numbers {
        { "drive", &brindlow::EngineSettings::drive },   { "punish", &brindlow::EngineSettings::punish },
        { "bias", &brindlow::EngineSettings::bias },     { "lowcut", &brindlow::EngineSettings::lowcut },
        { "tone", &brindlow::EngineSettings::tone },     { "highcut", &brindlow::EngineSettings::highcut },
        { "output", &brindlow::EngineSettings::output },
    };
    for (const auto& [id, text] : edits)
    {
        if (id == "style")
            s.style = indexOf (styles, text);
        else if (id == "quality")
            s.quality = indexOf (qualities, text);
        else if (id == "thump")
            s.thump = text == "on";
        else if (id == "steep")
            s.steep = text == "on";
        else if (id == "mix")
            s.mix = std::stof (text) / 100.0f;
        else
            s.*numbers.at (id) = std::stof (text);
    }
    return s;
}

//==============================================================================
// The parameter changes of one block as a host with sample-accurate automation sends them.
// Objects of this program that the plug-in only reads during process(): no other interfaces,
// no reference counting.
template <typename Interface>
class Local : public Interface
{
public:
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

class Queue final : public Local<vst::IParamValueQueue>
{
public:
    explicit Queue (vst::ParamID i) : id (i) {}
    vst::ParamID PLUGIN_API getParameterId() override { return id; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return (Steinberg::int32) points.size(); }
    Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& offset, vst::ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
            return Steinberg::kResultFalse;
        offset = points[(size_t) index].first;
        value = points[(size_t) index].second;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32 offset, vst::ParamValue value, Steinberg::int32& index) override
    {
        index = getPointCount();
        points.emplace_back (offset, value);
        return Steinberg::kResultTrue;
    }

private:
    vst::ParamID id;
    std::vector<std::pair<Steinberg::int32, vst::ParamValue>> points;
};

class Changes final : public Local<vst::IParameterChanges>
{
public:
    Steinberg::int32 PLUGIN_API getParameterCount() override { return (Steinberg::int32) queues.size(); }
    vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? &queues[(size_t) index] : nullptr;
    }
    vst::IParamValueQueue* PLUGIN_API addParameterData (const vst::ParamID& id, Steinberg::int32& index) override
    {
        for (size_t i = 0; i < queues.size(); ++i)
            if (queues[i].getParameterId() == id)
            {
                index = (Steinberg::int32) i;
                return &queues[i];
            }
        index = getParameterCount();
        return &queues.emplace_back (id);
    }
    void clear() { queues.clear(); }

private:
    std::deque<Queue> queues;
};

//==============================================================================
struct Change
{
    int at = 0;
    const Resolved* setting = nullptr;
};

// The input through a fresh instance of the bundle. Between blocks: the first block is
// `firstBlock` long (when not 0), then blocks of o.block; each change must fall on a boundary.
// Mid-block: blocks of o.block, each change a point at its offset in the block that holds it.
Stereo render (const Options& o, const Case& c, const Stereo& input, int length, int firstBlock,
               const std::vector<Change>& changes)
{
    auto host = load (o, o.block);
    auto& plugin = host->instance();
    std::vector<juce::AudioProcessorParameter*> parameters;
    for (const char* id : parameterIds)
        parameters.push_back (host->parameter (id));
    std::vector<float> current (parameters.size(), -1.0f);
    const int rampSamples = (int) std::lround (c.rampMs * 0.001 * o.rate);
    // The normalised value of parameter i that the host's automation holds at `sample`.
    const auto valueAt = [&] (size_t i, int sample)
    {
        size_t j = 0;
        while (j + 1 < changes.size() && changes[j + 1].at <= sample)
            ++j;
        const float to = changes[j].setting->values[i].second;
        if (j == 0 || rampSamples == 0)
            return to;
        const float from = changes[j - 1].setting->values[i].second;
        const double t = std::min (1.0, (double) (sample - changes[j].at) / rampSamples);
        return (float) (from + (to - from) * t);
    };
    const auto setParameters = [&] (int sample)
    {
        for (size_t i = 0; i < parameters.size(); ++i)
            if (const float v = valueAt (i, sample); current[i] != v)
            {
                parameters[i]->setValue (v);
                current[i] = v;
            }
    };
    setParameters (0);
    plugin.setNonRealtime (false);
    plugin.prepareToPlay (o.rate, o.block);

    Stereo out { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) };
    juce::AudioBuffer<float> buffer (2, o.block);
    juce::MidiBuffer midi;

    vst::IAudioProcessor* processor = nullptr;
    if (o.midBlock)
    {
        auto* client = plugin.getVST3Client();
        if (client == nullptr || client->getIComponentPtr() == nullptr
            || client->getIComponentPtr()->queryInterface (vst::IAudioProcessor_iid, (void**) &processor) != Steinberg::kResultOk)
        {
            std::cerr << "bundle_switch_levels: no IAudioProcessor" << std::endl;
            std::exit (1);
        }
    }
    Changes blockChanges;
    std::vector<float> inL ((size_t) o.block), inR ((size_t) o.block);

    size_t next = 1; // changes[0] holds from the start
    for (int pos = 0; pos < length;)
    {
        const int n = std::min (length - pos, pos == 0 && firstBlock > 0 ? firstBlock : o.block);
        if (! o.midBlock)
        {
            for (; next < changes.size() && changes[next].at <= pos; ++next)
            {
                if (changes[next].at != pos)
                {
                    std::cerr << "bundle_switch_levels: a change off the block grid" << std::endl;
                    std::exit (1);
                }
                if (c.kind == Kind::state)
                {
                    const auto& state = changes[next].setting->state;
                    plugin.setStateInformation (state.getData(), (int) state.getSize());
                }
                else if (c.kind == Kind::program)
                    plugin.setCurrentProgram (changes[next].setting->program);
            }
            if (c.kind == Kind::parameters)
                setParameters (pos);
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, (ch == 0 ? input.left : input.right).data() + pos, n);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
            plugin.processBlock (view, midi);
            for (int ch = 0; ch < 2; ++ch)
                std::memcpy ((ch == 0 ? out.left : out.right).data() + pos, buffer.getReadPointer (ch), sizeof (float) * (size_t) n);
        }
        else
        {
            // Points where the automation moves: each change, and every 16 samples along a ramp.
            std::vector<int> points;
            if (pos == 0)
                points.push_back (0);
            for (; next < changes.size() && changes[next].at < pos + n; ++next)
                points.push_back (changes[next].at);
            if (rampSamples > 0)
                for (int s = pos; s < pos + n; s += 16)
                    points.push_back (s);
            std::sort (points.begin(), points.end());
            points.erase (std::unique (points.begin(), points.end()), points.end());
            blockChanges.clear();
            for (const int s : points)
                for (size_t i = 0; i < parameters.size(); ++i)
                    if (const float v = valueAt (i, s); current[i] != v || s == 0)
                    {
                        Steinberg::int32 index = 0, point = 0;
                        blockChanges.addParameterData (changes.front().setting->values[i].first, index)->addPoint (s - pos, v, point);
                        current[i] = v;
                    }

            std::memcpy (inL.data(), input.left.data() + pos, sizeof (float) * (size_t) n);
            std::memcpy (inR.data(), input.right.data() + pos, sizeof (float) * (size_t) n);
            float* ins[2] = { inL.data(), inR.data() };
            float* outs[2] = { out.left.data() + pos, out.right.data() + pos };
            vst::AudioBusBuffers inBus, outBus;
            inBus.numChannels = outBus.numChannels = 2;
            inBus.channelBuffers32 = ins;
            outBus.channelBuffers32 = outs;
            vst::ProcessData data;
            data.processMode = vst::kRealtime;
            data.symbolicSampleSize = vst::kSample32;
            data.numSamples = n;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &inBus;
            data.outputs = &outBus;
            data.inputParameterChanges = &blockChanges;
            if (processor->process (data) != Steinberg::kResultOk)
            {
                std::cerr << "bundle_switch_levels: process() failed" << std::endl;
                std::exit (1);
            }
        }
        pos += n;
    }
    if (processor != nullptr)
        processor->release();
    plugin.releaseResources();
    return out;
}

//==============================================================================
struct Inputs
{
    Stereo drums, pink, tone;
    Inputs (double fs, int length)
        : drums (brindlow::test::drumLoop (fs, length)), pink (brindlow::test::pinkNoise (length)),
          tone (brindlow::test::sine (fs, length))
    {
    }
    const Stereo& of (const Case& c) const
    {
        const std::string name = c.input;
        return name == "drums" ? drums : name == "pink" ? pink : tone;
    }
};

// The largest sample difference of either channel against the engine render's peak, in dB;
// -999 when the two are equal bit for bit.
double differenceDb (const Stereo& bundle, const Stereo& engine)
{
    double peak = 1.0e-12, diff = 0.0;
    for (size_t i = 0; i < std::min (bundle.size(), engine.size()); ++i)
    {
        peak = std::max ({ peak, (double) std::fabs (engine.left[i]), (double) std::fabs (engine.right[i]) });
        diff = std::max ({ diff, (double) std::fabs (bundle.left[i] - engine.left[i]),
                           (double) std::fabs (bundle.right[i] - engine.right[i]) });
    }
    return diff > 0.0 ? 20.0 * std::log10 (diff / peak) : -999.0;
}

// Whether the last stretch, set to b, ends nearer b's steady render than a's: the check that a
// change reached the plug-in at all.
bool reached (const Stereo& out, const Stereo& a, const Stereo& b, int end, double fs)
{
    double fromA = 0.0, fromB = 0.0;
    for (int i = end - (int) (0.3 * fs); i < end; ++i)
        for (const auto ch : { &Stereo::left, &Stereo::right })
        {
            const double x = (out.*ch)[(size_t) i];
            fromA += (x - (a.*ch)[(size_t) i]) * (x - (a.*ch)[(size_t) i]);
            fromB += (x - (b.*ch)[(size_t) i]) * (x - (b.*ch)[(size_t) i]);
        }
    return fromB <= fromA;
}

// Window by window around each judged switch, from 0.1 s before to 1.5 s after it.
void trace (const Stereo& out, const Stereo& a, const Stereo& b, int firstJudged, int segment, int offset, int end, double fs)
{
    const auto rmsDb = [] (const Stereo& s, int from, int to)
    {
        double sum = 0.0;
        for (int i = from; i < to; ++i)
            sum += (double) s.left[(size_t) i] * s.left[(size_t) i] + (double) s.right[(size_t) i] * s.right[(size_t) i];
        return 10.0 * std::log10 (std::max (sum / (2.0 * (to - from)), 1.0e-24));
    };
    const auto peakDb = [] (const Stereo& s, int from, int to)
    {
        float p = 0.0f;
        for (int i = from; i < to; ++i)
            p = std::max ({ p, std::fabs (s.left[(size_t) i]), std::fabs (s.right[(size_t) i]) });
        return 20.0 * std::log10 (std::max ((double) p, 1.0e-12));
    };
    const int step = (int) std::lround (0.025 * fs), window = 2 * step;
    std::printf ("%9s | %23s | %23s\n", "time s", "level out, a, b", "peak out, a, b");
    for (int k = firstJudged; k < 4; ++k)
    {
        const int at = k * segment + offset;
        for (int w = at - 4 * step; w < at + 60 * step && w + window <= end; w += step)
            std::printf ("%9.3f | %7.1f %7.1f %7.1f | %7.1f %7.1f %7.1f\n", w / fs, rmsDb (out, w, w + window),
                         rmsDb (a, w, w + window), rmsDb (b, w, w + window), peakDb (out, w, w + step),
                         peakDb (a, w, w + step), peakDb (b, w, w + step));
        std::printf ("\n");
    }
}

// The worst of a sweep and how many of its instants fall outside 3 dB.
struct Tally
{
    brindlow::test::SwitchLevels worst;
    int peakOutside = 0, levelOutside = 0, peakWorstAt = 0, levelWorstAt = 0;

    void add (const brindlow::test::SwitchLevels& r, int offset)
    {
        peakOutside += r.peakOverDb > 3.0;
        levelOutside += r.levelUnderDb < -3.0;
        if (r.peakOverDb > worst.peakOverDb)
        {
            worst.peakOverDb = r.peakOverDb;
            peakWorstAt = offset;
        }
        if (r.levelUnderDb < worst.levelUnderDb)
        {
            worst.levelUnderDb = r.levelUnderDb;
            levelWorstAt = offset;
        }
    }

    std::string text (int instants) const
    {
        char line[64];
        std::snprintf (line, sizeof line, "%+5.1f %+5.1f %2d,%2d of %2d", worst.peakOverDb, worst.levelUnderDb,
                       peakOutside, levelOutside, instants);
        return line;
    }
};

int run (const Options& o)
{
    std::optional<juce::ScopedNoDenormals> flushed;
    if (o.engineFtz)
        flushed.emplace();
    // About 2.1 s a stretch, as 200 blocks of 512 at 48 kHz, in whole multiples of 12800 so
    // that it holds whole blocks of 512 and of 100.
    const int grid = 12800;
    const int segment = std::max (1, (int) std::lround (102400.0 / 48000.0 * o.rate / grid)) * grid;
    const int beat = (int) std::lround (0.5 * o.rate);
    const int length = 4 * segment + beat;
    const Inputs inputs (o.rate, length);
    std::printf ("# %.0f Hz, mix %s %%, quality %s, blocks of %d, changes %s, stretches of %d samples, %d instants\n",
                 o.rate, o.mix.toRawUTF8(), o.quality.toRawUTF8(), o.block, o.midBlock ? "inside blocks" : "between blocks",
                 segment, o.instants);
    std::printf ("%-36s %-6s | %-27s | %-27s | %s\n", "switch", "input", "bundle: peak, level, outside",
                 "engine: peak, level, outside", "bundle - engine dB: steady, switched; bundle worst at ms");
    for (const Case& c : cases)
    {
        if (o.only.isNotEmpty())
        {
            // Alternatives separated by "|", each held by the name or the name and input.
            const juce::String named = juce::String (c.name) + ", " + c.input;
            bool wanted = false;
            for (const auto& part : juce::StringArray::fromTokens (o.only, "|", ""))
                wanted = wanted || named.contains (part);
            if (! wanted)
                continue;
        }
        if (o.midBlock && c.kind != Kind::parameters)
            continue; // a state restore or a program reaches the plug-in between blocks only
        const Resolved a = resolve (o, c, c.a), b = resolve (o, c, c.b);
        const Stereo& input = inputs.of (c);
        const Stereo refA = render (o, c, input, length, 0, { { 0, &a } });
        const Stereo refB = render (o, c, input, length, 0, { { 0, &b } });

        // A program's values are the plug-in's own: it has no engine column.
        const bool withEngine = c.kind != Kind::program;
        const auto engineA = withEngine ? engineSettingsOf (o, c, c.a) : brindlow::EngineSettings {};
        const auto engineB = withEngine ? engineSettingsOf (o, c, c.b) : brindlow::EngineSettings {};
        const Stereo engineRefA = withEngine ? brindlow::test::renderSteady (o.rate, input, o.block, engineA) : Stereo {};
        const Stereo engineRefB = withEngine ? brindlow::test::renderSteady (o.rate, input, o.block, engineB) : Stereo {};
        // How far the host path leaves the engine with the same setting held: the largest sample
        // difference of either steady render against its peak.
        const double steadyDiffDb = withEngine ? std::max (differenceDb (refA, engineRefA), differenceDb (refB, engineRefB)) : 0.0;

        Tally bundleTally, engineTally;
        double switchedDiffDb = -999.0; // the same of the switched renders, over every instant
        if (o.traceMs >= 0.0)
        {
            const int offset = (int) std::lround (o.traceMs * 0.001 * o.rate);
            std::vector<Change> changes { { 0, &a } };
            for (int s = 1; s < 4; ++s)
                changes.push_back ({ s * segment + offset, s % 2 == 1 ? &b : &a });
            const int used = 4 * segment + offset;
            const Stereo out = render (o, c, input, used, o.midBlock ? 0 : offset % o.block, changes);
            trace (out, refA, refB, c.bothWays ? 2 : 3, segment, offset, used, o.rate);
            continue;
        }
        for (int k = 0; k < o.instants; ++k)
        {
            const int offset = (int) std::lround ((double) k * beat / o.instants);
            const int used = 4 * segment + offset;
            const int from = (c.bothWays ? 2 : 3) * segment + offset;
            std::vector<Change> changes { { 0, &a } };
            std::vector<brindlow::test::SettingsChange> engineChanges { { 0, engineA } };
            for (int s = 1; s < 4; ++s)
            {
                changes.push_back ({ s * segment + offset, s % 2 == 1 ? &b : &a });
                auto settings = s % 2 == 1 ? engineB : engineA;
                settings.generation = c.kind == Kind::state ? s : 0;
                engineChanges.push_back ({ s * segment + offset, settings });
            }
            const Stereo out = render (o, c, input, used, o.midBlock ? 0 : offset % o.block, changes);
            if (! reached (out, refA, refB, used, o.rate))
            {
                std::cerr << "bundle_switch_levels: " << c.name << ": the output does not end nearer the last setting's steady render" << std::endl;
                return 1;
            }
            bundleTally.add (brindlow::test::switchLevels (out, refA, refB, from, used, o.rate), offset);

            if (! withEngine)
                continue;
            Stereo engineOut { std::vector<float> (input.left.begin(), input.left.begin() + used),
                               std::vector<float> (input.right.begin(), input.right.begin() + used) };
            auto engine = brindlow::test::preparedEngine (o.rate);
            brindlow::test::render (*engine, engineOut, engineChanges, [&] { return o.block; });
            engineTally.add (brindlow::test::switchLevels (engineOut, engineRefA, engineRefB, from, used, o.rate), offset);
            switchedDiffDb = std::max (switchedDiffDb, differenceDb (out, engineOut));
        }
        std::printf ("%-36s %-6s | %s | %-25s | %6.1f %6.1f; %.1f, %.1f\n", c.name, c.input, bundleTally.text (o.instants).c_str(),
                     withEngine ? engineTally.text (o.instants).c_str() : "-", steadyDiffDb, switchedDiffDb, 1000.0 * bundleTally.peakWorstAt / o.rate,
                     1000.0 * bundleTally.levelWorstAt / o.rate);
        std::fflush (stdout);
    }
    return 0;
}

std::optional<juce::String> parse (int argc, char** argv, Options& o)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    for (int i = 1; i < argc; ++i)
    {
        const auto arg = juce::String::fromUTF8 (argv[i]);
        if (arg == "--help" || arg == "-h")
            return juce::String (usage);
        if (arg == "--midblock" || arg == "--engine-ftz")
        {
            (arg == "--midblock" ? o.midBlock : o.engineFtz) = true;
            continue;
        }
        if (i + 1 >= argc)
            return "unknown option or missing value: " + arg + " (see --help)";
        const auto value = juce::String::fromUTF8 (argv[++i]);
        if (arg == "--bundle")
            o.bundle = cwd.getChildFile (value);
        else if (arg == "--rate")
            o.rate = value.getDoubleValue();
        else if (arg == "--mix")
            o.mix = value;
        else if (arg == "--block")
            o.block = value.getIntValue();
        else if (arg == "--instants")
            o.instants = value.getIntValue();
        else if (arg == "--quality")
            o.quality = value;
        else if (arg == "--only")
            o.only = value;
        else if (arg == "--trace")
            o.traceMs = value.getDoubleValue();
        else
            return "unknown option " + arg + " (see --help)";
    }
    if (! (o.rate >= 8000.0 && o.rate <= 192000.0) || o.block < 1 || o.block > 8192 || o.instants < 1)
        return juce::String ("--rate expects 8000 to 192000, --block 1 to 8192, --instants at least 1");
    if (12800 % o.block != 0 && ! o.midBlock)
        return juce::String ("between blocks, --block must divide 12800 (the stretches' grid)");
    if (! o.bundle.isDirectory())
        return "no bundle at " + o.bundle.getFullPathName();
    return std::nullopt;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (const auto message = parse (argc, argv, options))
    {
        const bool help = *message == usage;
        (help ? std::cout : std::cerr) << (help ? *message : "bundle_switch_levels: " + *message + "\n");
        return help ? 0 : 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    return run (options);
}
