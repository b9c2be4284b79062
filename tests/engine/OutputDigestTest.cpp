#include "OutputDigests.h"
#include "SimdTesting.h"

#include <gtest/gtest.h>

#include <cinttypes>

namespace brindlow {
namespace {

using test::DigestList;

// Compares name by name; on a mismatch prints the whole list in the form of the tables below.
void expectDigests(const DigestList& actual, const DigestList& expected)
{
    bool same = actual.size() == expected.size();
    for (std::size_t i = 0; same && i < actual.size(); ++i)
        same = actual[i] == expected[i];
    if (same)
        return;
    std::string listing;
    for (const test::NamedDigest& d : actual)
    {
        char line[96];
        std::snprintf(line, sizeof line, "        {\"%s\", 0x%016" PRIx64 "ull},\n", d.name.c_str(), d.value);
        listing += line;
    }
    ADD_FAILURE() << "digests moved; now:\n" << listing;
}

// Last-bit changes anywhere in the engine's arithmetic show here, whatever the tests of each
// part tolerate. A change meant to move results (a mended fault, a new design) takes the new
// digests from the failure message; build/bench/*_digest print the full-length programmes.
TEST(OutputDigest, FiltersOversamplerAndMeter)
{
    expectDigests(test::filterDigests(), {
        {"biquad", 0x4c0c7e9996a1d3c2ull},
        {"svf", 0xf2afc04a68e72be6ull},
        {"smoothers", 0xb74b3c0ddf3edd58ull},
        {"droop", 0xea56f8b156c9b3b2ull},
        {"oversampler 2x", 0x863883f90eede2cbull},
        {"oversampler 4x", 0x8342db8791e807baull},
        {"oversampler 8x", 0x392aa7dfac186d62ull},
        {"loudness meter", 0x4fa9037dd547cbbfull},
    });
}

// One test, so that a test run builds the shaper models once for all three.
TEST(OutputDigest, ShaperChainAndEngine)
{
    ASSERT_TRUE(prepareShaperModels());
    expectDigests(test::shaperDigests(), {
        {"shaper models", 0xd6fb882e45546febull},
        {"curve analysis", 0x49d7528621d6db59ull},
        {"path integration", 0x450e6c2cdce673a0ull},
        {"shaper kernels", 0x934458e111f7b6cbull},
    });
    expectDigests(test::chainDigests({44100.0}, 1500), {
        {"44100 Hz 2x Tape", 0xe07b2563b6a875cdull},
        {"44100 Hz 2x Tube", 0x439c39e7b31ef7f5ull},
        {"44100 Hz 2x Transformer", 0xbafac16f259c0902ull},
        {"44100 Hz 2x Triode", 0x4ca227e6757c759aull},
        {"44100 Hz 2x Pentode", 0xf6196fafcef66b79ull},
        {"44100 Hz 4x Tape", 0xc89f6cc400cbd158ull},
        {"44100 Hz 4x Tube", 0x5a745434497b4a76ull},
        {"44100 Hz 4x Transformer", 0x9c3841f273d4473full},
        {"44100 Hz 4x Triode", 0xf6999d448951c0bbull},
        {"44100 Hz 4x Pentode", 0x44dd82f2ed753ce2ull},
        {"44100 Hz 8x Tape", 0xd77f1be50ab03dd8ull},
        {"44100 Hz 8x Tube", 0x1c4aa59b5551a19aull},
        {"44100 Hz 8x Transformer", 0xa5e38738247d1dbaull},
        {"44100 Hz 8x Triode", 0x3f0fb9be4ef9963cull},
        {"44100 Hz 8x Pentode", 0x2824c793afe0419full},
    });
    expectDigests(test::engineDigests({44100.0}), {
        {"44100 Hz q0", 0x09222fcd69198cc8ull},
        {"44100 Hz q1", 0x1fc98ba47f59a91dull},
        {"44100 Hz q2", 0x44e7b31e86882ad7ull},
    });
    // Without Auto Gain a switch has no measurement to hand over: the same programme's output
    // must not move with the automatic gain's switching.
    expectDigests(test::engineDigests({44100.0}, false), {
        {"44100 Hz q0 Auto Gain off", 0x876233d9092f77f7ull},
        {"44100 Hz q1 Auto Gain off", 0x3bc4378598850709ull},
        {"44100 Hz q2 Auto Gain off", 0x8eb3d3d4b40d8357ull},
    });
}

// The pinned digests hold at whatever level this machine picks; the other levels must give the
// same filters, oversamplers, meter, chains and engine bit for bit.
TEST(OutputDigest, EverySimdLevelGivesTheSameDigests)
{
    ASSERT_TRUE(prepareShaperModels());
    auto all = [] {
        DigestList d = test::filterDigests();
        for (const DigestList& more : {test::chainDigests({48000.0}, 600), test::engineDigests({44100.0})})
            d.insert(d.end(), more.begin(), more.end());
        return d;
    };
    const DigestList reference = all();
    std::vector<SimdLevel> levels = test::lanedLevels();
    levels.insert(levels.begin(), SimdLevel::scalar);
    for (const SimdLevel level : levels)
    {
        test::ScopedSimdLevel force(level);
        SCOPED_TRACE(test::levelName(level));
        expectDigests(all(), reference);
    }
}

} // namespace
} // namespace brindlow
