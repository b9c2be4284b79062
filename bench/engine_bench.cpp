// Cost of the whole stereo engine (SaturatorEngine::process) per host sample.
//
//   build/bench/engine_bench                 the session table, then every rate and quality
//                                            steady and during a crossfade
//   build/bench/engine_bench <name> [s]      one session configuration for s seconds of audio
//                                            (default 2), untimed: for instruction counts with
//                                            valgrind --tool=callgrind
//   build/bench/engine_bench --sessions [name...]   the session table only (or those named)
//   build/bench/engine_bench --list          the session configurations
//
// Share of one core = ns per sample × rate. Run from a Release build; the shaper path can be
// forced with BRINDLOW_SIMD=scalar|sse2|avx2.

#include "BenchTiming.h"

#include "SaturatorEngine.h"
#include "ShaperModelStore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

using namespace brindlow;
using bench::keep;
using bench::nsPerCall;

namespace {

const char* const qualityNames[] = {"2x", "4x", "8x"};
constexpr int block = 256;

struct Setup
{
    std::unique_ptr<SaturatorEngine> engine = std::make_unique<SaturatorEngine>();
    EngineSettings settings;
    std::vector<float> left, right, source;
};

// A hot programme with tone, cuts, Auto Gain and a partial mix, so every stage does real work.
void start(Setup& s, double fs, int quality)
{
    s.engine->prepare(fs, block);
    s.settings.style = 1;
    s.settings.quality = quality;
    s.settings.drive = 6.0f;
    s.settings.tone = 3.0f;
    s.settings.lowcut = 60.0f;
    s.settings.highcut = 12000.0f;
    s.settings.autogain = true;
    s.settings.mix = 0.7f;
    s.source = bench::noise(block, 1);
    for (int i = 0; i < block; ++i)
        s.source[std::size_t(i)] = 0.2f * s.source[std::size_t(i)] + 0.5f * std::sin(0.05f * float(i));
    s.left.resize(block);
    s.right.resize(block);
}

void processBlock(Setup& s, int n)
{
    std::copy_n(s.source.begin(), n, s.left.begin());
    std::copy_n(s.source.begin(), n, s.right.begin());
    s.engine->process(s.left.data(), s.right.data(), n, s.settings);
    keep(s.left[std::size_t(n - 1)]);
}

double steady(double fs, int quality)
{
    Setup s;
    start(s, fs, quality);
    for (int i = 0; i < 64; ++i)
        processBlock(s, block);
    return nsPerCall(1L << 15, [&](long calls) {
        for (long done = 0; done < calls; done += block)
            processBlock(s, block);
    }, 3);
}

double crossfade(double fs, int quality)
{
    Setup s;
    start(s, fs, quality);
    for (int i = 0; i < 64; ++i)
        processBlock(s, block);
    // Each switch starts at a grid point and lasts pre-roll + fade samples; the style alternates.
    const long span = (s.engine->preRollLength + s.engine->fadeLength + 15) / 16 * 16;
    const long spans = 12;
    const double ns = nsPerCall(spans * span, [&](long) {
        for (long k = 0; k < spans; ++k)
        {
            s.settings.style = s.settings.style == 1 ? 3 : 1;
            for (long done = 0; done < span; done += 16)
                processBlock(s, int(std::min(16L, span - done)));
        }
    }, 3);
    return ns;
}

// --- session configurations: the plug-in's defaults on pink noise at -18 dBFS in host blocks of
// 512, as a host would run them ----------------------------------------------------------------

struct Session
{
    const char* name;
    const char* description;
    double rate;
    int quality;
    int toggleEvery; // blocks between style toggles; 0: none
    bool crossfadeOnly; // the whole measurement inside pre-rolls and fades
    bool biasAutomation;
};

const Session sessions[] = {
    {"defaults", "defaults (4x), 48 kHz", 48000.0, 1, 0, false, false},
    {"2x", "2x, 48 kHz", 48000.0, 0, 0, false, false},
    {"8x", "8x, 48 kHz", 48000.0, 2, 0, false, false},
    {"8x-bias", "8x, 48 kHz, bias automated", 48000.0, 2, 0, false, true},
    {"8x-toggle", "8x, 48 kHz, Style toggled every 20 blocks", 48000.0, 2, 20, false, false},
    {"96k-8x-toggle", "8x, 96 kHz, Style toggled every 20 blocks", 96000.0, 2, 20, false, false},
    {"192k-8x-crossfade", "8x, 192 kHz, during a crossfade", 192000.0, 2, 0, true, false},
};

constexpr int sessionBlock = 512;

// Pink noise (a sum of one-pole-filtered white noise) scaled to an RMS of -18 dBFS.
std::vector<float> pinkNoise(std::size_t length, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    std::vector<double> y(length);
    double b[7] = {};
    double power = 0.0;
    for (std::size_t i = 0; i < length; ++i)
    {
        const double w = white(rng);
        b[0] = 0.99886 * b[0] + w * 0.0555179;
        b[1] = 0.99332 * b[1] + w * 0.0750759;
        b[2] = 0.96900 * b[2] + w * 0.1538520;
        b[3] = 0.86650 * b[3] + w * 0.3104856;
        b[4] = 0.55000 * b[4] + w * 0.5329522;
        b[5] = -0.7616 * b[5] - w * 0.0168980;
        y[i] = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
        b[6] = w * 0.115926;
        power += y[i] * y[i];
    }
    const double scale = std::pow(10.0, -18.0 / 20.0) / std::sqrt(power / double(length));
    std::vector<float> out(length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = float(y[i] * scale);
    return out;
}

struct SessionRun
{
    const Session& session;
    std::unique_ptr<SaturatorEngine> engine = std::make_unique<SaturatorEngine>();
    EngineSettings settings;
    std::vector<float> left, right, bufferLeft, bufferRight;
    long blockIndex = 0;
    long crossfadeBlocks = 1;

    explicit SessionRun(const Session& s) : session(s)
    {
        engine->prepare(s.rate, sessionBlock);
        settings.drive = 3.0f;
        settings.autogain = true;
        settings.quality = s.quality;
        const std::size_t length = std::size_t(s.rate) * 2;
        left = pinkNoise(length, 1);
        right = pinkNoise(length, 2);
        bufferLeft.resize(sessionBlock);
        bufferRight.resize(sessionBlock);
        crossfadeBlocks = (engine->preRollLength + engine->fadeLength + sessionBlock - 1) / sessionBlock;
        // Settle past the first configuration.
        for (int i = 0; i < 16; ++i)
            next();
    }

    // One host block.
    void next()
    {
        if (session.toggleEvery > 0 && blockIndex % session.toggleEvery == 0)
            settings.style = settings.style == 0 ? 1 : 0;
        if (session.crossfadeOnly && blockIndex % crossfadeBlocks == 0)
            settings.style = settings.style == 0 ? 1 : 0;
        if (session.biasAutomation)
            settings.bias = 0.5f * float(std::sin(double(blockIndex) * 0.05));
        const std::size_t at = std::size_t(blockIndex * sessionBlock) % (left.size() - sessionBlock);
        std::copy_n(left.begin() + long(at), sessionBlock, bufferLeft.begin());
        std::copy_n(right.begin() + long(at), sessionBlock, bufferRight.begin());
        engine->process(bufferLeft.data(), bufferRight.data(), sessionBlock, settings);
        keep(bufferLeft[sessionBlock - 1] + bufferRight[0]);
        ++blockIndex;
    }
};

// CPU time of the calling thread, which other processes on a busy machine disturb less than
// the wall clock; the best of several repetitions, in ns per sample.
double cpuNsPerSample(long samples, SessionRun& run, int repetitions)
{
    double best = 1e300;
    for (int r = 0; r < repetitions; ++r)
    {
        timespec start{}, stop{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        for (long done = 0; done < samples; done += sessionBlock)
            run.next();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &stop);
        const double ns = double(stop.tv_sec - start.tv_sec) * 1e9 + double(stop.tv_nsec - start.tv_nsec);
        best = std::min(best, ns / double(samples));
    }
    return best;
}

void runSessionTable(int count = 0, char** names = nullptr)
{
    std::printf("session configurations: pink noise at -18 dBFS, blocks of %d, plug-in defaults; thread CPU time\n",
                sessionBlock);
    std::printf("%-48s %12s %8s %8s\n", "configuration", "ns/sample", "core", "RTF");
    for (const Session& s : sessions)
    {
        bool wanted = count == 0;
        for (int i = 0; i < count; ++i)
            wanted = wanted || std::strcmp(names[i], s.name) == 0;
        if (!wanted)
            continue;
        SessionRun run(s);
        const long samples = long(s.rate) * 2 / sessionBlock * sessionBlock;
        const double ns = cpuNsPerSample(samples, run, 5);
        const double share = ns * s.rate * 1e-9;
        std::printf("%-48s %12.1f %7.1f%% %8.2f\n", s.description, ns, 100.0 * share, 1.0 / share);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!prepareShaperModels())
    {
        std::printf("shaper models could not be built\n");
        return 1;
    }
    if (argc > 1 && std::strcmp(argv[1], "--list") == 0)
    {
        for (const Session& s : sessions)
            std::printf("%-20s %s\n", s.name, s.description);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--sessions") == 0)
    {
        runSessionTable(argc - 2, argv + 2);
        return 0;
    }
    if (argc > 1)
    {
        for (const Session& s : sessions)
            if (std::strcmp(argv[1], s.name) == 0)
            {
                const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
                SessionRun run(s);
                const long blocks = std::max(1L, long(seconds * s.rate) / sessionBlock);
                for (long b = 0; b < blocks; ++b)
                    run.next();
                return 0;
            }
        std::printf("unknown configuration %s (--list names them)\n", argv[1]);
        return 2;
    }

    runSessionTable();
    std::printf("\nns per host sample (both channels), whole engine; share of one core\n");
    std::printf("%-8s %-8s %12s %8s %14s %8s\n", "rate", "quality", "steady", "core", "crossfade", "core");
    for (double fs : {44100.0, 48000.0, 96000.0, 192000.0})
        for (int quality = 0; quality < 3; ++quality)
        {
            const double a = steady(fs, quality);
            const double b = crossfade(fs, quality);
            std::printf("%-8.0f %-8s %12.1f %7.1f%% %14.1f %7.1f%%\n", fs, qualityNames[quality], a,
                        100.0 * a * fs * 1e-9, b, 100.0 * b * fs * 1e-9);
        }
}
