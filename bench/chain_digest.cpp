// Prints a digest of every bit one instance (chain, control step and automatic gain) produces
// for a fixed programme with moving settings, per style, quality and rate. The results are
// specified down to where values round, so builds at different optimisation levels must print
// the same lines:
//   build/bench/chain_digest > a.txt; build-O0/bench/chain_digest > b.txt; diff a.txt b.txt

#include "ChannelHarness.h"
#include "Digest.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace brindlow;

namespace {
const char* const styleNames[] = {"Tape", "Tube", "Transformer", "Triode", "Pentode"};
}

int main()
{
    const int n = 6000;
    std::mt19937 rng(2025);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> left(n), right(n);
    for (int i = 0; i < n; ++i)
    {
        const float tone = 0.6f * std::sin(0.031f * float(i));
        left[std::size_t(i)] = tone + noise(rng);
        right[std::size_t(i)] = 0.5f * tone + noise(rng);
    }
    for (double fs : {44100.0, 96000.0})
        for (int quality = 0; quality < 3; ++quality)
            for (int style = 0; style < 5; ++style)
            {
                test::ChannelHarness h;
                h.prepare(fs);
                EngineSettings s;
                s.style = style;
                s.quality = quality;
                s.drive = 4.0f;
                s.lowcut = 60.0f;
                s.highcut = 9000.0f;
                s.steep = style % 2 == 1;
                s.thump = style % 2 == 0;
                s.autogain = true;
                h.start(s);
                std::vector<float> l = left, r = right;
                for (int done = 0; done < n; done += 100)
                {
                    const float t = float(done) / float(n);
                    h.settings.drive = 4.0f + 6.0f * t;
                    h.settings.bias = 0.8f * t - 0.4f;
                    h.settings.tone = done < n / 2 ? 0.0f : 8.0f;
                    h.settings.lowcut = done < n / 3 ? 60.0f : 250.0f;
                    h.process(l.data() + done, r.data() + done, 100);
                }
                bench::Digest d;
                d.addAll(l);
                d.addAll(r);
                char name[40];
                std::snprintf(name, sizeof name, "%.0f Hz %dx %s", fs, 2 << quality, styleNames[style]);
                d.print(name);
            }
}
