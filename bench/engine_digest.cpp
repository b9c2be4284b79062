// Prints a digest of every bit the whole engine produces for a fixed programme with switches,
// reversals and control moves, per quality and rate. The results are specified down to where
// values round, so builds at different optimisation levels must print the same lines:
//   build/bench/engine_digest > a.txt; build-O0/bench/engine_digest > b.txt; diff a.txt b.txt

#include "Digest.h"
#include "EngineHarness.h"

#include <cstdio>

using namespace brindlow;

int main()
{
    for (double fs : {44100.0, 96000.0})
        for (int quality = 0; quality < 3; ++quality)
        {
            EngineSettings s;
            s.quality = quality;
            s.drive = 5.0f;
            s.autogain = true;
            s.mix = 0.8f;
            std::vector<test::SettingsChange> changes{{0, s}};
            const auto then = [&](int at, auto&& edit) {
                edit(s);
                changes.push_back({at, s});
            };
            then(3000, [](EngineSettings& t) { t.style = 2; });
            then(6000, [](EngineSettings& t) { t.drive = 8.0f; t.generation = 1; });
            then(6900, [](EngineSettings& t) { t.drive = 5.0f; t.generation = 2; });
            then(10000, [](EngineSettings& t) { t.lowcut = 250.0f; t.generation = 3; });
            then(14000, [](EngineSettings& t) { t.tone = -5.0f; t.output = 3.0f; t.bias = 0.4f; });
            then(17000, [&](EngineSettings& t) { t.quality = (quality + 1) % 3; t.mix = 0.5f; });
            then(21000, [](EngineSettings& t) { t.punish = 9.0f; });
            then(24000, [](EngineSettings& t) { t.punish = 0.0f; });

            auto engine = test::preparedEngine(fs);
            test::Stereo audio = test::programme(30000, 0.35f);
            unsigned state = 1;
            test::render(*engine, audio, changes, [&] {
                state = state * 1103515245u + 12345u;
                return int(1 + (state >> 16) % 300);
            });
            bench::Digest d;
            d.addAll(audio.left);
            d.addAll(audio.right);
            char name[32];
            std::snprintf(name, sizeof name, "%.0f Hz q%d", fs, quality);
            d.print(name);
        }
}
