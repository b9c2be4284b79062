// Runs the whole engine over pink noise at −18 dBFS (48 kHz stereo, blocks of 512) for one named
// configuration, so that a profiler or callgrind sees exactly one workload:
//
//   build/bench/engine_run [defaults|2x|8x|8x-tube|8x-styles|bias-...] [seconds] [rate]
//
// "8x-tube" is 8x in the second style, the one "8x-styles" alternates with; "8x-styles" toggles
// the style every 20 blocks (a crossfade each time). The bias configurations run with Auto Gain
// on: "bias-automation" moves the bias along a slow sine every block, "bias-fixed" holds it at
// the sine's mean (0.3), "bias-0.5" and "bias-0" hold it there, and "bias-triangle" moves it as
// the bundle benchmark's automation does (a 0.25 Hz triangle from -0.8 to 0.8). Each is at 2x,
// or at the quality of a suffix "-2x", "-4x" or "-8x" ("bias-automation-8x"). Prints the
// time per host sample; the instruction count is what callgrind reports for the run.

#include "SaturatorEngine.h"
#include "ShaperModelStore.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace brindlow;

namespace {

// Pink noise (Voss–McCartney, 16 rows) scaled to the given RMS, repeatable.
std::vector<float> pinkNoise(std::size_t size, float rms, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    float rows[16] = {};
    float sum = 0.0f;
    std::vector<float> v(size);
    double power = 0.0;
    for (std::size_t i = 0; i < size; ++i)
    {
        const unsigned k = static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(i + 1)) & 15);
        sum -= rows[k];
        rows[k] = d(rng);
        sum += rows[k];
        v[i] = sum + d(rng);
        power += double(v[i]) * v[i];
    }
    const float scale = rms / static_cast<float>(std::sqrt(power / double(size)));
    for (float& x : v)
        x *= scale;
    return v;
}

} // namespace

int main(int argc, char** argv)
{
    const char* name = argc > 1 ? argv[1] : "defaults";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
    const double fs = argc > 3 ? std::atof(argv[3]) : 48000.0;
    constexpr int block = 512;

    EngineSettings s;
    s.drive = 3.0f; // the parameter defaults
    bool styleToggle = false;
    bool biasSweep = false;
    bool biasTriangle = false;
    // A bias configuration's quality suffix.
    std::string base = name;
    int biasQuality = 0;
    for (const auto& [suffix, q] : {std::pair<const char*, int>{"-2x", 0}, {"-4x", 1}, {"-8x", 2}})
        if (base.rfind("bias-", 0) == 0 && base.size() > 3 && base.compare(base.size() - 3, 3, suffix) == 0)
        {
            base.resize(base.size() - 3);
            biasQuality = q;
        }
    if (std::strcmp(name, "defaults") == 0)
        s.quality = 1;
    else if (std::strcmp(name, "2x") == 0)
        s.quality = 0;
    else if (std::strcmp(name, "8x") == 0)
        s.quality = 2;
    else if (std::strcmp(name, "8x-tube") == 0)
        s.quality = 2, s.style = 1;
    else if (std::strcmp(name, "8x-styles") == 0)
        s.quality = 2, styleToggle = true;
    else if (base == "bias-fixed")
        s.quality = biasQuality, s.autogain = true, s.bias = 0.3f;
    else if (base == "bias-0.5")
        s.quality = biasQuality, s.autogain = true, s.bias = 0.5f;
    else if (base == "bias-0")
        s.quality = biasQuality, s.autogain = true, s.bias = 0.0f;
    else if (base == "bias-automation")
        s.quality = biasQuality, s.autogain = true, biasSweep = true;
    else if (base == "bias-triangle")
        s.quality = biasQuality, s.autogain = true, biasTriangle = true;
    else
    {
        std::fprintf(stderr, "unknown configuration %s\n", name);
        return 2;
    }

    const auto t0 = std::chrono::steady_clock::now();
    prepareShaperModels();
    auto engine = std::make_unique<SaturatorEngine>();
    engine->prepare(fs, block);
    const double prepareMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

    const long total = static_cast<long>(seconds * fs) / block * block;
    const float rms = std::pow(10.0f, -18.0f / 20.0f);
    const std::vector<float> sourceL = pinkNoise(1 << 16, rms, 1), sourceR = pinkNoise(1 << 16, rms, 2);
    std::vector<float> left(block), right(block);
    double check = 0.0;

    const auto start = std::chrono::steady_clock::now();
    for (long done = 0, blockIndex = 0; done < total; done += block, ++blockIndex)
    {
        for (int i = 0; i < block; ++i)
        {
            left[std::size_t(i)] = sourceL[std::size_t((done + i) & 0xffff)];
            right[std::size_t(i)] = sourceR[std::size_t((done + i) & 0xffff)];
        }
        if (styleToggle && blockIndex % 20 == 19)
            s.style = s.style == 0 ? 1 : 0;
        if (biasSweep)
            s.bias = 0.3f + 0.3f * std::sin(static_cast<float>(done) * 6.2831855f / static_cast<float>(fs));
        if (biasTriangle)
        {
            const double phase = std::fmod(static_cast<double>(done) / fs * 0.25, 1.0);
            s.bias = static_cast<float>(0.8 * (phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase));
        }
        engine->process(left.data(), right.data(), block, s);
        check += left[0] + right[block - 1];
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s at %.0f Hz: %.1f ns per host sample (%.2f%% of a core), preparation %.1f ms, check %.9g\n", name,
                fs, ns / double(total), ns / double(total) * fs * 1e-7, prepareMs, check);
    return 0;
}
