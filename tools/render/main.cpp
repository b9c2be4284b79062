// brindlow-render: renders audio through the built Brindlow.vst3, loaded as a DAW loads it.
#include "../host/PluginHost.h"
#include "AudioFileInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <iostream>
#include <optional>

namespace
{
using brindlow::host::HostedPlugin;

// The help text, returned verbatim by parseArguments for --help or -h; run tells help from an
// error by comparing the returned message with this same text, so both must stay one string.
const char* const usage =
    R"(usage: brindlow-render [options] [input.wav [output.wav]]

Renders the input (or, without one, a built-in test signal) through Brindlow.vst3 and writes a
32-bit float WAV aligned with the input: the plug-in's latency is removed and its tail kept.
The input is a WAV (8- to 32-bit PCM, 32- or 64-bit float) or AIFF file, mono or stereo, at
8000 to 384000 Hz.

  --set ID=VALUE   set a parameter in the text the plug-in shows for it: drive=6, quality=8x,
                   autogain=off, lowcut=420, mix=50 (percent), output=-3
  --preset NAME    start from a factory preset or a user preset of that name
  --block N        host block size in samples (default 512)
  --rate HZ        sample rate of the test signal (default 48000)
  -o, --output F   where to write (default: beside the input, or brindlow-test.wav here)
  --plugin PATH    the bundle to load (default: Brindlow.vst3 beside this program's build)
  --quiet          no progress display
)";

// What the command line asks for; parseArguments fills output and plugin with defaults when they
// are not given, so after a successful parse both are always set.
struct Options
{
    juce::File input, output, plugin;
    std::vector<std::pair<juce::String, juce::String>> settings;
    juce::String preset;
    int block = 512;
    double rate = 48000.0;
    bool quiet = false;
};

// Prints the message with the program's prefix and returns exit status 1, so callers can end with
// return fail (...).
int fail (const juce::String& message)
{
    std::cerr << "brindlow-render: " << message << std::endl;
    return 1;
}

// Accepts only one to seven decimal digits, so the value stays below 10000000 and cannot overflow
// an int; signs, spaces and decimals are refused ("-5", "4.5", " 512"). The caller checks the
// range.
bool parseInt (const juce::String& text, int& value)
{
    if (! text.containsOnly ("0123456789") || text.isEmpty() || text.length() > 7)
        return false;
    value = text.getIntValue();
    return true;
}

// Returns nothing on success, otherwise a message to print: the usage text for help, or an error.
// Options that take a value consume the following argument, and a lone "-" counts as a file
// argument.
std::optional<juce::String> parseArguments (int argc, char** argv, Options& o)
{
    std::vector<juce::String> positional;
    for (int i = 1; i < argc; ++i)
    {
        const auto arg = juce::String::fromUTF8 (argv[i]);
        // Advances i past the value so it is not read again as an argument of its own; empty when
        // the option is the last argument.
        const auto next = [&]() -> std::optional<juce::String>
        {
            if (i + 1 >= argc)
                return std::nullopt;
            return juce::String::fromUTF8 (argv[++i]);
        };

        if (arg == "--help" || arg == "-h")
            return juce::String (usage);
        if (arg == "--quiet")
            o.quiet = true;
        else if (arg == "--set" || arg == "--preset" || arg == "--block" || arg == "--rate" || arg == "--plugin"
                 || arg == "--output" || arg == "-o")
        {
            const auto value = next();
            if (! value)
                return arg + " needs a value";
            if (arg == "--set")
            {
                if (! value->contains ("="))
                    return "--set expects ID=VALUE, got \"" + *value + "\"";
                // Splits at the first "=", so "mix=a=b" sets id "mix" to "a=b"; both sides are
                // trimmed.
                o.settings.emplace_back (value->upToFirstOccurrenceOf ("=", false, false).trim(),
                                         value->fromFirstOccurrenceOf ("=", false, false).trim());
            }
            else if (arg == "--preset")
                o.preset = *value;
            else if (arg == "--block")
            {
                if (! parseInt (*value, o.block) || o.block < 1 || o.block > 65536)
                    return "--block expects a size from 1 to 65536, got \"" + *value + "\"";
            }
            else if (arg == "--rate")
            {
                int rate = 0;
                if (! parseInt (*value, rate) || rate < 8000 || rate > 384000)
                    return "--rate expects a rate from 8000 to 384000 Hz, got \"" + *value + "\"";
                o.rate = rate;
            }
            else if (arg == "--plugin")
                o.plugin = juce::File::getCurrentWorkingDirectory().getChildFile (*value);
            else
                o.output = juce::File::getCurrentWorkingDirectory().getChildFile (*value);
        }
        else if (arg.startsWith ("-") && arg.length() > 1)
            return "unknown option " + arg + " (see --help)";
        else
            positional.push_back (arg);
    }

    // A second file argument and -o would both name the output, so the pair is refused rather than
    // one silently winning.
    if (positional.size() > 2 || (positional.size() == 2 && o.output != juce::File()))
        return juce::String ("too many file arguments (see --help)");
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (! positional.empty())
        o.input = cwd.getChildFile (positional[0]);
    // Output precedence: the second file argument, then -o, then beside the input (song.aiff gives
    // song-brindlow.wav), then brindlow-test.wav in the current folder.
    if (positional.size() == 2)
        o.output = cwd.getChildFile (positional[1]);
    else if (o.output != juce::File())
        ;
    else if (o.input != juce::File())
        o.output = o.input.getSiblingFile (o.input.getFileNameWithoutExtension() + "-brindlow.wav");
    else
        o.output = cwd.getChildFile ("brindlow-test.wav");

    if (o.plugin == juce::File())
    {
        // build/tools/render/brindlow-render -> build/Brindlow.vst3
        const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        // Three folders up from the executable, matching the build layout in the comment above.
        o.plugin = exe.getParentDirectory().getParentDirectory().getParentDirectory().getChildFile ("Brindlow.vst3");
    }
    return std::nullopt;
}

// Four seconds: a chord of sines, then a logarithmic sweep, then a drum-like burst.
juce::AudioBuffer<float> testSignal (double rate)
{
    // Four seconds of samples, 192000 at 48000 Hz; both channels get the same signal, the right
    // one 0.9 times as loud.
    const int n = static_cast<int> (rate * 4.0);
    juce::AudioBuffer<float> signal (2, n);
    const double pi = juce::MathConstants<double>::pi;
    double sweepPhase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        double x = 0.0;
        if (t < 1.5)
            x = 0.25 * (std::sin (2 * pi * 110 * t) + std::sin (2 * pi * 165 * t) + 0.5 * std::sin (2 * pi * 1320 * t));
        else if (t < 3.0)
        {
            // Exponential sweep from 20 Hz at 1.5 s to 20 x 1000 = 20000 Hz at 3.0 s; the phase is
            // accumulated per sample so the changing frequency causes no phase jumps.
            const double f = 20.0 * std::pow (1000.0, (t - 1.5) / 1.5);
            sweepPhase += 2 * pi * f / rate;
            x = 0.5 * std::sin (sweepPhase);
        }
        else
        {
            // u restarts every 0.25 s, giving four bursts that each decay while their pitch falls
            // from 170 Hz towards 50 Hz.
            const double u = std::fmod (t - 3.0, 0.25);
            x = 0.9 * std::exp (-u * 18.0) * std::sin (2 * pi * (50.0 + 120.0 * std::exp (-u * 40.0)) * u);
        }
        // 10 ms linear fades at both ends (480 samples at 48000 Hz), so the signal starts and
        // stops without a click.
        const auto fade = std::min ({ 1.0, t / 0.01, (n - i) / (0.01 * rate) });
        signal.setSample (0, i, static_cast<float> (x * fade));
        signal.setSample (1, i, static_cast<float> (x * fade * 0.9));
    }
    return signal;
}

// Tries the plug-in's own programs first; only when none has that name is a user preset file
// looked for. Returns an error message, or nothing on success.
std::optional<juce::String> applyPreset (HostedPlugin& host, const juce::String& name)
{
    if (host.selectProgram (name))
        return std::nullopt;

    // A user preset: its values are in the preset form (numbers in the parameter's own unit, a
    // "%" parameter as a fraction), which maps onto the texts the plug-in reads.
    const auto file = brindlow::host::userPresetFolder ("Tarrowind", "Brindlow").getChildFile (name + ".json");
    // A name containing a slash or backslash is refused, so the file is looked for only directly
    // inside the preset folder.
    if (name.containsAnyOf ("/\\") || ! file.existsAsFile())
        return "no factory or user preset named \"" + name + "\"";
    const auto root = juce::JSON::parse (file.loadFileAsString());
    auto* values = root["values"].getDynamicObject();
    if (root.getDynamicObject() == nullptr)
        return "the user preset \"" + name + "\" is not a preset file";
    // A preset object without a "values" object applies nothing and still succeeds.
    if (values == nullptr)
        return std::nullopt;
    for (const auto& [id, value] : values->getProperties())
    {
        auto* p = host.parameter (id.toString());
        // Ids the plug-in does not have are skipped, not reported.
        if (p == nullptr)
            continue;
        juce::String text;
        if (value.isBool())
            text = static_cast<bool> (value) ? "on" : "off";
        else if (value.isString())
            text = value.toString();
        else
            text = juce::String (static_cast<double> (value) * (p->getLabel() == "%" ? 100.0 : 1.0), 6);
        if (const auto error = host.setFromText (id.toString(), text); error.isNotEmpty())
            return "user preset \"" + name + "\": " + error;
    }
    return std::nullopt;
}

// Order matters: the input decides the sample rate the plug-in is loaded at and the bus layout,
// the preset is applied before --set so single settings override it, and latency and tail are read
// only after prepareToPlay.
int run (int argc, char** argv)
{
    Options options;
    if (const auto message = parseArguments (argc, argv, options))
    {
        if (*message == usage)
        {
            std::cout << usage;
            return 0;
        }
        return fail (*message);
    }

    // Checked before anything is read or rendered: the write at the end would replace a folder.
    if (options.output.isDirectory())
        return fail ("cannot write " + options.output.getFullPathName() + ": it is a folder");

    juce::AudioBuffer<float> input;
    double rate = options.rate;
    if (options.input != juce::File())
    {
        auto read = brindlow::render::readAudioFile (options.input);
        if (const auto* error = std::get_if<juce::String> (&read))
            return fail (*error);
        auto& file = std::get<brindlow::render::InputAudio> (read);
        input = std::move (file.audio);
        rate = file.sampleRate;
        if (file.missingFrames > 0)
            std::cerr << "brindlow-render: warning: " << options.input.getFullPathName() << " is cut short: its header announces "
                      << input.getNumSamples() + file.missingFrames << " frames, it holds " << input.getNumSamples()
                      << "; the missing " << file.missingFrames << " frames ("
                      << juce::String ((double) file.missingFrames / rate, 2) << " s) are not rendered" << std::endl;
    }
    else
        input = testSignal (rate);

    juce::String error;
    auto host = HostedPlugin::load (options.plugin, rate, options.block, error);
    if (host == nullptr)
        return fail (error);
    auto& plugin = host->instance();

    auto layout = plugin.getBusesLayout();
    // A mono file gets a mono input bus, anything else stereo; the output is always stereo,
    // matching the two-channel buffers below.
    layout.inputBuses.getReference (0) = input.getNumChannels() == 1 ? juce::AudioChannelSet::mono()
                                                                      : juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    if (! plugin.setBusesLayout (layout))
        return fail ("the plug-in refuses a " + juce::String (input.getNumChannels() == 1 ? "mono" : "stereo") + " input");

    if (options.preset.isNotEmpty())
        if (const auto message = applyPreset (*host, options.preset))
            return fail (*message);
    for (const auto& [id, value] : options.settings)
        if (const auto message = host->setFromText (id, value); message.isNotEmpty())
            return fail (message);

    plugin.setNonRealtime (true);
    plugin.prepareToPlay (rate, options.block);
    // Read after prepareToPlay, once the plug-in knows rate and block size. A 0.5 s tail at 48000
    // Hz adds 24000 samples.
    const int latency = plugin.getLatencySamples();
    const int tail = static_cast<int> (std::ceil (plugin.getTailLengthSeconds() * rate));
    const int total = input.getNumSamples() + tail;

    juce::AudioBuffer<float> output (2, total);
    juce::AudioBuffer<float> block (2, options.block);
    juce::MidiBuffer midi;
    // Progress is shown only for renders longer than ten seconds of audio, and never with --quiet.
    const bool showProgress = ! options.quiet && total > rate * 10.0;
    int lastPercent = -1;

    // Processes latency extra samples so that, after the first latency output samples are dropped,
    // total samples remain; with latency 64 and total 1000, 1064 are processed and output sample 0
    // is processed sample 64.
    for (int done = 0; done < total + latency;)
    {
        const int n = std::min (options.block, total + latency - done);
        // The last block may be shorter than the host block size; the buffer keeps its memory and
        // is cleared, so channels not copied into stay silent.
        block.setSize (2, n, false, false, true);
        block.clear();
        for (int ch = 0; ch < 2; ++ch)
        {
            const int source = std::min (ch, input.getNumChannels() - 1);
            // Zero once the input is used up: silence then flushes the tail and the latency. A
            // mono input fills channel 0 only.
            const int available = std::clamp (input.getNumSamples() - done, 0, n);
            if (ch < input.getNumChannels() && available > 0)
                block.copyFrom (ch, 0, input, source, done, available);
        }
        plugin.processBlock (block, midi);

        for (int i = 0; i < n; ++i)
        {
            // Shifts each processed sample back by the latency; samples before 0 or past total are
            // dropped.
            const int at = done + i - latency;
            if (at >= 0 && at < total)
                for (int ch = 0; ch < 2; ++ch)
                    output.setSample (ch, at, block.getSample (ch, i));
        }
        done += n;

        if (showProgress)
            if (const auto percent = static_cast<int> ((juce::int64) done * 100 / (total + latency)); percent != lastPercent)
            {
                std::fprintf (stderr, "\rrendering %3d%%", percent);
                lastPercent = percent;
            }
    }
    if (showProgress)
        std::fprintf (stderr, "\n");
    plugin.releaseResources();

    // Written beside the target and moved over it only when complete: never a half-written file.
    juce::TemporaryFile temporary (options.output);
    {
        // The inner scope ends the writer and stream before the temporary file replaces the
        // target, so the file is complete when it is moved.
        std::unique_ptr<juce::OutputStream> stream = temporary.getFile().createOutputStream();
        if (stream == nullptr)
            return fail ("cannot write " + options.output.getFullPathName());
        const auto writerOptions = juce::AudioFormatWriterOptions()
                                       .withSampleRate (rate)
                                       .withNumChannels (2)
                                       .withBitsPerSample (32)
                                       .withSampleFormat (juce::AudioFormatWriterOptions::SampleFormat::floatingPoint);
        auto writer = juce::WavAudioFormat().createWriterFor (stream, writerOptions);
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (output, 0, output.getNumSamples()))
            return fail ("cannot write " + options.output.getFullPathName());
    }
    // On any earlier return the temporary file is deleted when it goes out of scope, and the
    // target is left as it was.
    if (! temporary.overwriteTargetFileWithTemporary())
        return fail ("cannot write " + options.output.getFullPathName());

    std::cout << "wrote " << options.output.getFullPathName() << " (" << output.getNumSamples() << " samples at "
              << rate << " Hz)" << std::endl;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Keeps JUCE initialised, message manager included, for the whole of run, while the plug-in is
    // loaded and used.
    juce::ScopedJuceInitialiser_GUI juce;
    return run (argc, argv);
}
