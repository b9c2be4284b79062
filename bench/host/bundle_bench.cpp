// bundle_bench: the built Brindlow.vst3 timed as a host runs it, loaded through JUCE's VST3
// hosting classes and fed pink noise block by block, per configuration: RTF (audio seconds per
// CPU second of the processing thread), the 99th-percentile block and the worst block.
// With --against it times an older build in the same run, alternating the two per run, each run
// in a process of its own (two copies of one module cannot share a process), and prints both
// with their ratio. Run from a Release build: build/bench/bundle_bench --help
#include "../BenchTiming.h"
#include "tools/host/ChildRun.h"
#include "tools/host/PluginHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <iostream>
#include <optional>
#include <vector>

namespace
{
using brindlow::host::HostedPlugin;

// parse returns this text for --help, and main recognises it by comparing against it, so it goes
// to stdout with exit code 0.
const char* const usage = R"(usage: bundle_bench [options]

Times Brindlow.vst3 as a host runs it: 48 kHz stereo (or the rate a configuration names),
blocks of 512, pink noise at -18 dBFS RMS. Each run is a fresh process; the figures are medians
over the runs. Times are CPU time of the processing thread, so other load on the machine
shows less than in wall-clock time; RTF = audio seconds / CPU seconds.

  --bundle PATH    the bundle to time (default: Brindlow.vst3 of this build)
  --against PATH   an older build of the bundle, timed in the same run, alternating with
                   --bundle per run; the ratio columns are this build's speed-up over it
  --seconds S      audio per run (default 10)
  --runs N         runs per configuration and bundle (default 5)
  --only TEXT      only the configurations whose name contains TEXT
)";

// The same size is used to load the host, prepare the plug-in, size the buffer and compute the
// budget column.
constexpr int blockSize = 512;

struct Configuration
{
    const char* name;
    double rate;
    const char* quality;
    bool toggleStyle; // Tape and Tube in turn every 20 blocks: a crossfade each time
    // none sets bias to "0", fixed sets it to "0.5", and automated starts at "0" and is then
    // overwritten before every block.
    enum class Bias { none, fixed, automated } bias;
};

const Configuration configurations[] = {
    { "defaults (4x)", 48000, "4x", false, Configuration::Bias::none },
    { "2x", 48000, "2x", false, Configuration::Bias::none },
    { "8x", 48000, "8x", false, Configuration::Bias::none },
    { "8x, Style toggled every 20 blocks", 48000, "8x", true, Configuration::Bias::none },
    { "8x at 96 kHz, Style toggled every 20 blocks", 96000, "8x", true, Configuration::Bias::none },
    { "8x at 192 kHz, Style toggled every 20 blocks", 192000, "8x", true, Configuration::Bias::none },
    { "4x, bias fixed at 0.5", 48000, "4x", false, Configuration::Bias::fixed },
    { "4x, bias automated", 48000, "4x", false, Configuration::Bias::automated },
};

struct Figures
{
    double rtf = 0.0, p99Ms = 0.0, worstMs = 0.0;
};

// CLOCK_THREAD_CPUTIME_ID counts only CPU time spent by the calling thread, so time the thread
// sits preempted or waiting is not included.
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

// Stereo pink noise (two independent channels, Kellett's filter over uniform noise) scaled to
// `rmsDb` dBFS RMS: the same for every run and both bundles.
juce::AudioBuffer<float> pinkNoise (int frames, double rmsDb)
{
    juce::AudioBuffer<float> noise (2, frames);
    for (int ch = 0; ch < 2; ++ch)
    {
        // The seeds 17 and 18 make the channels differ from each other while staying identical in
        // every run.
        const auto white = brindlow::bench::noise ((size_t) frames, 17u + (unsigned) ch);
        double b[7] = {}, power = 0.0;
        auto* out = noise.getWritePointer (ch);
        for (int i = 0; i < frames; ++i)
        {
            const double w = white[(size_t) i];
            b[0] = 0.99886 * b[0] + w * 0.0555179;
            b[1] = 0.99332 * b[1] + w * 0.0750759;
            b[2] = 0.96900 * b[2] + w * 0.1538520;
            b[3] = 0.86650 * b[3] + w * 0.3104856;
            b[4] = 0.55000 * b[4] + w * 0.5329522;
            b[5] = -0.7616 * b[5] - w * 0.0168980;
            // b[6] is read here before it is set below, so it holds the previous sample's term.
            const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
            b[6] = w * 0.115926;
            out[i] = (float) pink;
            power += pink * pink;
        }
        // The gain is 10^(rmsDb/20) divided by the measured RMS. At -18 dBFS the target is about
        // 0.126, so a measured RMS of 0.5 gives a gain of about 0.252.
        noise.applyGain (ch, 0, frames, (float) (std::pow (10.0, rmsDb / 20.0) / std::sqrt (power / frames)));
    }
    return noise;
}

// One timed run in this process: prints "result RTF P99_MS WORST_MS" on success.
int runOnce (const Configuration& c, const juce::File& bundle, double seconds)
{
    juce::String error;
    // The plug-in is loaded at the configuration's rate; this process never touches any other
    // bundle.
    auto host = HostedPlugin::load (bundle, c.rate, blockSize, error);
    if (host == nullptr)
    {
        std::cerr << error << std::endl;
        return 1;
    }
    auto& plugin = host->instance();
    // Every configuration sets quality, and bias is set to "0" unless it is fixed.
    for (const auto& [id, value] : { std::pair<const char*, juce::String> { "quality", c.quality },
                                     { "bias", c.bias == Configuration::Bias::fixed ? "0.5" : "0" } })
        if (const auto message = host->setFromText (id, value); message.isNotEmpty())
        {
            std::cerr << message << std::endl;
            return 1;
        }
    auto* style = host->parameter ("style");
    auto* bias = host->parameter ("bias");
    if (style == nullptr || bias == nullptr)
    {
        std::cerr << "the plug-in has no style or bias parameter" << std::endl;
        return 1;
    }
    // Tape is the first of the five styles, Tube the second.
    const float tape = 0.0f, tube = 1.0f / (float) std::max (1, style->getNumSteps() - 1);

    plugin.setNonRealtime (false);
    plugin.prepareToPlay (c.rate, blockSize); // builds the shaper tables the first time: not timed

    // About half a second runs untimed first: at 48 kHz, 24000 / 512 = 46 blocks.
    const int warmUpBlocks = (int) (0.5 * c.rate) / blockSize;
    // At 10 s and 48 kHz this is 480000 / 512 = 937 timed blocks. The max guarantees at least one,
    // so times is never empty.
    const int blocks = std::max (1, (int) (seconds * c.rate) / blockSize);
    // A single noise buffer covers the warm-up and timed blocks together, and each block copies
    // its own slice.
    const auto noise = pinkNoise ((warmUpBlocks + blocks) * blockSize, -18.0);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<double> times;
    times.reserve ((size_t) blocks);
    double total = 0.0;

    for (int b = 0; b < warmUpBlocks + blocks; ++b)
    {
        // What a host's automation does between blocks: the values reach the plug-in with the
        // next block's parameter changes.
        if (c.toggleStyle && b % 20 == 0)
            style->setValue ((b / 20) % 2 == 0 ? tape : tube);
        if (c.bias == Configuration::Bias::automated) // a 0.25 Hz triangle from -0.8 to 0.8
        {
            // phase advances 0.25 per audio second, and the normalised value follows a triangle
            // from 0.1 (phase 0) to 0.9 (phase 0.5) and back.
            const double phase = std::fmod ((double) b * blockSize / c.rate * 0.25, 1.0);
            bias->setValue ((float) (0.5 + 0.8 * (phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase) / 2.0));
        }
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, noise, ch, b * blockSize, blockSize);

        // Only processBlock lies between the two clock reads; copying the input and setting
        // parameters are not timed.
        const double start = threadSeconds();
        plugin.processBlock (buffer, midi);
        const double spent = threadSeconds() - start;
        if (b >= warmUpBlocks)
        {
            times.push_back (spent);
            total += spent;
        }
        brindlow::bench::keep (buffer.getSample (0, blockSize - 1));
    }
    plugin.releaseResources();

    std::sort (times.begin(), times.end());
    // This is the nearest-rank 99th percentile: with 937 times, ceil(927.63) = 928, which gives
    // index 927 of the sorted list.
    const auto p99 = times[(size_t) std::ceil (0.99 * (double) times.size()) - 1];
    // RTF is audio seconds over summed CPU seconds: 937 × 512 / 48000 ≈ 9.995 s of audio, so 0.5 s
    // of CPU gives about 19.99. Block times are printed in ms.
    std::printf ("result %.6f %.6f %.6f\n", (double) blocks * blockSize / c.rate / total, 1000.0 * p99, 1000.0 * times.back());
    return 0;
}

// v is taken by value, so sorting here leaves the caller's vector untouched. An even count
// averages the two middle values.
double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Options
{
    // A default-constructed against means no comparison; compare and parse both test for that.
    juce::File bundle { BRINDLOW_BUNDLE }, against;
    double seconds = 10.0;
    int runs = 5;
    juce::String only;
    int child = -1; // a configuration's index: this process is one run of it
};

std::optional<juce::String> parse (int argc, char** argv, Options& o)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    for (int i = 1; i < argc; ++i)
    {
        const auto arg = juce::String::fromUTF8 (argv[i]);
        if (arg == "--help" || arg == "-h")
            return juce::String (usage);
        // Every option except --help takes a value, so a trailing option with nothing after it is
        // reported here.
        if (i + 1 >= argc)
            return "unknown option or missing value: " + arg + " (see --help)";
        const auto value = juce::String::fromUTF8 (argv[++i]);
        if (arg == "--bundle")
            o.bundle = cwd.getChildFile (value);
        else if (arg == "--against")
            o.against = cwd.getChildFile (value);
        else if (arg == "--seconds")
            o.seconds = value.getDoubleValue();
        else if (arg == "--runs")
            o.runs = value.getIntValue();
        else if (arg == "--only")
            o.only = value;
        else if (arg == "--child")
            o.child = value.getIntValue();
        else
            return "unknown option " + arg + " (see --help)";
    }
    // The test is written as a negation so that any value outside the ranges fails it.
    if (! (o.seconds > 0.0 && o.seconds <= 3600.0) || o.runs < 1 || o.runs > 99)
        return juce::String ("--seconds expects 0 to 3600, --runs 1 to 99");
    // Only the upper bound is checked here; a negative index leaves the process running as the
    // parent.
    if (o.child >= (int) std::size (configurations))
        return juce::String ("no such configuration");
    // An empty File means the option was not given, and it is skipped.
    for (const auto& bundle : { o.bundle, o.against })
        if (bundle != juce::File() && ! bundle.isDirectory())
            return "no bundle at " + bundle.getFullPathName();
    return std::nullopt;
}

// One run in a child process of its own.
std::optional<Figures> timeInChild (int configuration, const juce::File& bundle, double seconds)
{
    // The command runs this same executable again with --child, so the child goes straight to
    // runOnce in main.
    const juce::StringArray command { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                      "--child", juce::String (configuration), "--bundle", bundle.getFullPathName(),
                                      "--seconds", juce::String (seconds) };
    // Generous: a slow build on a busy machine, never a stuck benchmark.
    const auto run = brindlow::host::runChild (command, (int) (120000.0 + 60000.0 * seconds));
    Figures f;
    // Only the text after the last "result " counts, so anything the plug-in printed before it is
    // ignored.
    const auto line = run.out.fromLastOccurrenceOf ("result ", false, false).trim();
    const auto values = juce::StringArray::fromTokens (line, " ", "");
    // A run counts only if it exits with 0 and its result line has exactly three numbers.
    if (run.exitCode != 0 || values.size() != 3)
    {
        std::cerr << "a run failed: " << run.problem (command) << run.err << std::endl;
        return std::nullopt;
    }
    f.rtf = values[0].getDoubleValue();
    f.p99Ms = values[1].getDoubleValue();
    f.worstMs = values[2].getDoubleValue();
    return f;
}

Figures medians (const std::vector<Figures>& runs)
{
    std::vector<double> rtf, p99, worst;
    for (const auto& r : runs)
    {
        rtf.push_back (r.rtf);
        p99.push_back (r.p99Ms);
        worst.push_back (r.worstMs);
    }
    // Each figure's median is taken on its own, so the three may come from different runs.
    return { median (rtf), median (p99), median (worst) };
}

int compare (const Options& o)
{
    const bool twoBundles = o.against != juce::File();
    std::printf ("bundle:  %s\n", o.bundle.getFullPathName().toRawUTF8());
    if (twoBundles)
        std::printf ("against: %s\n", o.against.getFullPathName().toRawUTF8());
    std::printf ("%g s of stereo pink noise at -18 dBFS per run, blocks of %d, median of %d runs%s\n"
                 "RTF = audio seconds / CPU seconds of the processing thread; block times in CPU ms\n\n",
                 o.seconds, blockSize, o.runs, twoBundles ? " each, the two bundles alternating" : "");
    std::printf ("%-46s %8s %7s %7s", "configuration", "RTF", "p99", "worst");
    if (twoBundles)
        std::printf (" | %8s %7s %7s | %6s %7s", "RTF", "p99", "worst", "RTF x", "worst x");
    std::printf (" | %6s\n", "budget");
    std::fflush (stdout);

    int failures = 0;
    for (int i = 0; i < (int) std::size (configurations); ++i)
    {
        const auto& c = configurations[i];
        if (o.only.isNotEmpty() && ! juce::String (c.name).containsIgnoreCase (o.only))
            continue;
        std::vector<Figures> mine, theirs;
        for (int r = 0; r < o.runs; ++r)
        {
            // A then B, then B then A: a drift of the machine's speed falls on both alike.
            const bool mineFirst = r % 2 == 0 || ! twoBundles;
            for (int k = 0; k < (twoBundles ? 2 : 1); ++k)
            {
                // With r even, k = 0 is this build and k = 1 the other; with r odd, the order is
                // reversed.
                const bool isMine = (k == 0) == mineFirst;
                if (const auto f = timeInChild (i, isMine ? o.bundle : o.against, o.seconds))
                    (isMine ? mine : theirs).push_back (*f);
                else
                    ++failures;
            }
        }
        // A configuration whose runs all failed for either bundle prints no row, but its failures
        // still set the exit code.
        if (mine.empty() || (twoBundles && theirs.empty()))
            continue;
        const auto a = medians (mine);
        std::printf ("%-46s %8.2f %7.3f %7.3f", c.name, a.rtf, a.p99Ms, a.worstMs);
        if (twoBundles)
        {
            const auto b = medians (theirs);
            // RTF x is this build's RTF over the other's, and worst x is the other's worst block
            // over this build's, so above 1 means this build is faster in both.
            std::printf (" | %8.2f %7.3f %7.3f | %6.2f %7.2f", b.rtf, b.p99Ms, b.worstMs, a.rtf / b.rtf, b.worstMs / a.worstMs);
        }
        // The budget is the real-time length of one block in ms: at 48 kHz, 1000 × 512 / 48000 ≈
        // 10.67.
        std::printf (" | %6.2f\n", 1000.0 * blockSize / c.rate);
        std::fflush (stdout);
    }
    // The exit code is 1 if any single run failed, even when every row printed.
    return failures == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (const auto message = parse (argc, argv, options))
    {
        // Help prints unprefixed to stdout with exit code 0; errors go to stderr with exit code 2.
        const bool help = *message == usage;
        (help ? std::cout : std::cerr) << (help ? *message : "bundle_bench: " + *message + "\n");
        return help ? 0 : 2;
    }
    if (options.child >= 0)
    {
        // Only a child loads a plug-in, so only a child sets up JUCE; the parent just starts
        // processes and reads their output.
        juce::ScopedJuceInitialiser_GUI juce;
        return runOnce (configurations[options.child], options.bundle, options.seconds);
    }
    return compare (options);
}
