// The run-at-once kernel on every code path against one ShaperKernel call per sample: the same
// bits out and the same state left behind, for every (P, K) instance, style and quality, on
// programmes that reach every integration method, flag and edge the kernel has.
#include "ShaperKernel.h"
#include "ShaperModelStore.h"
#include "SimdTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace brindlow;

namespace
{
// The forms compared with one call per sample: the run at once without lanes, then in the lanes
// of each level this processor runs, alone and with two channels at once (their followers share
// the lanes where there are four or more). The eight-lane level is listed on a processor without
// it too, so that its tests say they were skipped.
struct Form
{
    // Becomes the suffix of each instantiated test's name and appears in every failure and skip
    // message.
    std::string name;
    // For the batched form this is selectBatchedShaperKernelRun; for laned forms it wraps
    // selectShaperKernelRun at the form's level.
    ShaperKernelRunFunction (*select) (int P, int K);
    // Left null for the batched form, so the two-channel comparison in the run test and the
    // two-channel silence check are skipped for it.
    ShaperKernelChannelsFunction (*channels) (int P, int K) = nullptr;
    // Only forms whose instances pointer is non-null enter the crossfade suite through
    // instanceForms.
    ShaperKernelInstancesFunction (*instances) (int P, int K) = nullptr;
    // Checked at the start of each parameterized test, which then calls GTEST_SKIP instead of
    // running the kernels.
    bool unsupported = false; // the processor does not run this level
};

// The level is a template parameter, so each lambda captures nothing and the unary plus turns it
// into the plain function pointer the Form fields hold.
template <SimdLevel level>
Form formAt()
{
    return { test::levelName (level), +[] (int P, int K) { return selectShaperKernelRun (P, K, level); },
             +[] (int P, int K) { return selectShaperKernelChannels (P, K, level); },
             +[] (int P, int K) { return selectShaperKernelInstances (P, K, level); } };
}

std::vector<Form> runForms()
{
    // The batched form fills only select; channels and instances keep their null defaults, and
    // unsupported stays false.
    std::vector<Form> forms { { "batched", &selectBatchedShaperKernelRun } };
    // The ternary maps a runtime level onto a compile-time instantiation of formAt; any level
    // other than sse2 and avx2 lands on avx512.
    for (const SimdLevel level : test::lanedLevels())
        forms.push_back (level == SimdLevel::sse2   ? formAt<SimdLevel::sse2>()
                         : level == SimdLevel::avx2 ? formAt<SimdLevel::avx2>()
                                                    : formAt<SimdLevel::avx512>());
    // Adds the avx512 form only when the processor is below it, so it is never listed twice; it is
    // kept so its tests appear as skipped rather than vanishing.
    if (supportedSimdLevel() < SimdLevel::avx512)
    {
        forms.push_back (formAt<SimdLevel::avx512>());
        forms.back().unsupported = true;
    }
    return forms;
}

// The forms that take a crossfade's two instances at once.
std::vector<Form> instanceForms()
{
    std::vector<Form> forms;
    // The batched form drops out here; the unsupported avx512 form stays, because its instances
    // pointer is set, and so reports a skip.
    for (const Form& form : runForms())
        if (form.instances != nullptr)
            forms.push_back (form);
    return forms;
}

// Both arguments must deduce to one type, so float outputs and double state fields go through
// separate instantiations.
template <typename T>
bool sameValue (T a, T b)
{
    return test::sameValueBits (a, b);
}

// Every field of the state the kernel moves, with the first that differs.
std::string stateDifference (const ShaperKernelState& a, const ShaperKernelState& b)
{
    std::string out;
    // Each field is widened to double; once out holds a message, later checks do nothing, so only
    // the first differing field is reported.
    const auto check = [&] (const char* name, double x, double y) {
        if (out.empty() && ! sameValue (x, y))
            out = std::string (name) + ": " + std::to_string (x) + " vs " + std::to_string (y);
    };
    // Histories are compared over nine entries and carries over three; fields outside these
    // indices are not checked.
    for (int i = 0; i < 9; ++i)
    {
        check ("xHistory", a.xHistory[i], b.xHistory[i]);
        check ("biasHistory", a.biasHistory[i], b.biasHistory[i]);
    }
    for (int i = 0; i < 3; ++i)
    {
        check ("carryA", a.carryA[i], b.carryA[i]);
        check ("carryB", a.carryB[i], b.carryB[i]);
    }
    check ("excess value", a.excessFollower.value, b.excessFollower.value);
    check ("excess lastInput", a.excessFollower.lastInput, b.excessFollower.lastInput);
    check ("magnitude value", a.magnitudeFollower.value, b.magnitudeFollower.value);
    check ("magnitude lastInput", a.magnitudeFollower.lastInput, b.magnitudeFollower.lastInput);
    // One block covers both caches: each tuple holds a label and pointers to the same cache in
    // each state.
    for (const auto& [name, x, y] : { std::tuple { "cacheA", &a.cacheA, &b.cacheA }, std::tuple { "cacheB", &a.cacheB, &b.cacheB } })
    {
        // The label is turned into a std::string so the field suffix can be appended to it.
        const std::string n = name;
        check ((n + ".sumsPoint").c_str(), x->sumsPoint, y->sumsPoint);
        check ((n + ".sums.p0").c_str(), x->sums.p0, y->sums.p0);
        check ((n + ".sums.p1").c_str(), x->sums.p1, y->sums.p1);
        check ((n + ".sums.p2").c_str(), x->sums.p2, y->sums.p2);
        check ((n + ".sums.p3").c_str(), x->sums.p3, y->sums.p3);
        check ((n + ".sumsValid").c_str(), x->sumsValid, y->sumsValid);
        check ((n + ".anchor").c_str(), x->anchor, y->anchor);
        check ((n + ".hermitePoint").c_str(), x->hermitePoint, y->hermitePoint);
        check ((n + ".hermiteValue").c_str(), x->hermiteValue, y->hermiteValue);
        check ((n + ".hermiteSlope").c_str(), x->hermiteSlope, y->hermiteSlope);
        check ((n + ".hermiteValid").c_str(), x->hermiteValid, y->hermiteValid);
        check ((n + ".sumsForm").c_str(), x->sumsForm, y->sumsForm);
        check ((n + ".anchorSegment").c_str(), x->anchorSegment, y->anchorSegment);
    }
    // The model is compared by pointer and only when every numeric field matched, so a numeric
    // difference is always the one reported.
    if (out.empty() && a.model != b.model)
        out = "model";
    return out;
}

// Both vectors hold programmeLength values, filled index by index by make.
struct Programme
{
    std::vector<float> operand;
    std::vector<float> bias;
};

// 700 samples reach every threshold the cases and tests use: model switches near 350 and 500, bias
// steps at 300, 400, 450 and 600.
constexpr int programmeLength = 700;

// Operand = signal + bias, as the chain forms it, both floats.
Programme make (const std::function<double (int)>& signal, const std::function<double (int)>& bias)
{
    Programme p;
    for (int n = 0; n < programmeLength; ++n)
    {
        // The bias is rounded to float first and the operand is formed from that rounded value, so
        // the operand contains exactly the bias the kernel receives.
        const float b = (float) bias (n);
        p.bias.push_back (b);
        p.operand.push_back ((float) (signal (n) + (double) b));
    }
    return p;
}

struct Case
{
    const char* name;
    // The seed changes only the signal; every bias lambda depends on n and the static bias alone,
    // which both tests assert with memcmp.
    std::function<Programme (double staticBias, unsigned seed)> programme;
};

double tones (int n, unsigned seed, double amplitude)
{
    // The peak is at most amplitude, since 0.6 + 0.4 = 1. The seed shifts the first sine's phase
    // and picks one of five rates for the second; seed 7 gives 7 % 5 = 2, so 0.0073 × 1.2.
    return amplitude * (0.6 * std::sin (0.031 * n + seed) + 0.4 * std::sin (0.0073 * n * (1.0 + 0.1 * (seed % 5))));
}

// A control-rate bias: a new target every 64 samples, linear in between (as the chain ramps it).
double rampedBias (int n, double centre)
{
    // Each 64-sample period ramps from one target to the next. For n = 70: period 1, going from
    // centre + 0.3·sin 0.9 to centre + 0.3·sin 1.8, with fraction (6 + 1) / 64.
    const int period = n / 64;
    const double from = centre + 0.3 * std::sin (period * 0.9);
    const double to = centre + 0.3 * std::sin ((period + 1) * 0.9);
    // At n % 64 = 63 the fraction is 1, so the ramp reaches the next target, which the next period
    // then starts from. The bias stays within centre ± 0.3.
    return from + (to - from) * ((n % 64) + 1) / 64.0;
}

const Case cases[] = {
    { "moderate signal, constant bias",
      [] (double b, unsigned seed) { return make ([=] (int n) { return tones (n, seed, 1.5); }, [=] (int) { return b; }); } },
    { "hot signal beyond the flat edges",
      [] (double b, unsigned seed) { return make ([=] (int n) { return tones (n, seed, 75.0); }, [=] (int) { return b; }); } },
    { "moving bias, then constant, then a jump",
      [] (double b, unsigned seed) {
          // The amplitude jumps from 0.8 to 20 at sample 500; the bias ramps until 300, holds at b
          // + 0.2 until 450, then drops to b − 0.5.
          return make ([=] (int n) { return tones (n, seed, n < 500 ? 0.8 : 20.0); },
                       [=] (int n) { return n < 300 ? rampedBias (n, b) : (n < 450 ? b + 0.2 : b - 0.5); });
      } },
    { "silence, bursts and silence at another bias",
      [] (double b, unsigned seed) {
          // (n / 50) % 3 == 1 gives bursts at samples 50–99, 200–249, 350–399, 500–549 and
          // 650–699, with silence between; the bias steps by 0.25 at 400.
          return make ([=] (int n) { return (n / 50) % 3 == 1 ? tones (n, seed, 3.0) : 0.0; },
                       [=] (int n) { return n < 400 ? b : b + 0.25; });
      } },
    { "noise across the whole curve and tiny steps near zero",
      [] (double b, unsigned seed) {
          // The generator is held through a shared_ptr, so every copy of the lambda inside
          // std::function draws from one engine. make calls the signal once per n, in order, so
          // each seed yields one fixed sequence.
          auto rng = std::make_shared<std::mt19937> (seed);
          return make (
                       [=] (int n) {
                           std::uniform_real_distribution<double> wide (-60.0, 60.0), narrow (-0.06, 0.06);
                           // The first 100 of every 200 samples are wide noise in ±60; the rest
                           // are tiny values in ±0.06, scaled by up to 1.06.
                           return n % 200 < 100 ? wide (*rng) : narrow (*rng) * (1.0 + 0.01 * (n % 7));
                       },
                       [=] (int n) { return n < 600 ? b : rampedBias (n, b); });
      } },
    { "nodes, segment edges and the +-48 edges in short steps",
      [] (double, unsigned seed) {
          return make (
                       [=] (int n) {
                           // The node runs from floor(−48) = −48 up to floor(159 × 0.6 − 48) = 47.
                           // For n = 10 it is 6 − 48 = −42.
                           const double node = std::floor ((n % 160) * 0.6 - 48.0);
                           const double targets[] = { node, node + 1.0 / 128.0, 47.9999, 48.0, -48.0, 0.045, -0.045,
                                                      0.0, 1.0 / 128.0, -1.0 / 128.0 + 1e-12 };
                           // Each target is held for three samples, with the seed rotating which
                           // one. Around it, n % 3 adds −0.004, 0 or +0.004. For n = 5 and seed 0
                           // this gives index 1 and +0.004.
                           const double t = targets[(n / 3 + seed) % 10];
                           return t + ((n % 3) - 1) * 0.004;
                       },
                       [=] (int n) { return n % 100 < 50 ? 0.0 : 0.001 * (n % 17); });
      } },
    { "NaN, infinities and huge operands",
      [] (double b, unsigned seed) {
          const double nan = std::numeric_limits<double>::quiet_NaN();
          const double inf = std::numeric_limits<double>::infinity();
          return make (
                       [=] (int n) {
                           const double odd[] = { nan, inf, -inf, 1e30, -1e30, 3e6, -3e6, 3.0e38, 1e-40 };
                           // The odd value is used where n % 37 == 5 (samples 5, 42, 79, …); every
                           // other sample is a tone of amplitude 40.
                           return n % 37 == 5 ? odd[(n / 37 + seed) % 9] : tones (n, seed, 40.0);
                       },
                       [=] (int n) { return n % 211 == 100 ? nan : (n % 157 == 3 ? 1e20 : b); });
      } },
    { "a bias moving across the +-48 edges and through NaN",
      [] (double, unsigned seed) {
          const double nan = std::numeric_limits<double>::quiet_NaN();
          return make ([=] (int n) { return tones (n, seed, 0.5); },
                       [=] (int n) {
                           // The bias sits near −48 for the first 300 samples and near +48 after,
                           // wobbling by ±0.003. It is NaN at samples 40, 137, 234 and every 97
                           // after.
                           const double edge = n < 300 ? -48.0 : 48.0;
                           return n % 97 == 40 ? nan : edge + 0.003 * std::sin (0.07 * n);
                       });
      } },
};

// Run lengths as the chain produces them (2 to 128) and others, below and above a pass (sixteen
// samples with sixteen path points or four sub-steps, 32 otherwise), odd and even, so every lane
// remainder occurs.
int runLength (unsigned& state)
{
    // This linear congruential step uses the upper bits, modulo the 17 choices. From state 0 it
    // gives 12345, and 12345 >> 16 = 0, which picks a length of 1.
    state = state * 1103515245u + 12345u;
    const int choices[] = { 1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 100, 128, 130 };
    return choices[(state >> 16) % (sizeof (choices) / sizeof (choices[0]))];
}

// Every case, style, (P, K) instance and quality, each under its own trace, until one fails.
void forEachVariant (const std::function<void (const Case&, int style, int P, int K, int quality)>& body)
{
    // 8 cases × 5 styles × 3 P × 3 K × 3 qualities make 1080 variants per form.
    for (const Case& c : cases)
        for (int style = 0; style < 5; ++style)
            for (const int P : { 16, 8, 4 })
                for (const int K : { 4, 2, 1 })
                    for (int quality = 0; quality < 3; ++quality)
                    {
                        SCOPED_TRACE (testing::Message() << c.name << ", style " << style << ", P " << P << " K " << K
                                                         << ", quality " << quality);
                        body (c, style, P, K, quality);
                        // An ASSERT inside body only returns from the lambda, so the loop stops
                        // here after the first fatal failure instead of flooding later variants.
                        if (::testing::Test::HasFatalFailure())
                            return;
                    }
}

class ShaperKernelRunTest : public ::testing::Test
{
protected:
    // Model preparation is asserted once per suite, before any test reads getShaperModel.
    static void SetUpTestSuite() { ASSERT_TRUE (prepareShaperModels()); }
};

class ShaperKernelRunPaths : public ::testing::TestWithParam<Form>
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE (prepareShaperModels()); }
};

// A distinct fixture lets this suite be instantiated with instanceForms alone.
class ShaperKernelInstancePaths : public ShaperKernelRunPaths
{
};
} // namespace

TEST_P (ShaperKernelRunPaths, GiveTheBitsOfOneCallPerSample)
{
    if (GetParam().unsupported)
        GTEST_SKIP() << "this processor lacks the instruction sets of the " << GetParam().name << " level";
    forEachVariant ([&] (const Case& c, int style, int P, int K, int quality) {
        const ShaperModel* model = getShaperModel (style);
        // The next style's model, read only for the stretch that switches models.
        const ShaperModel* other = getShaperModel ((style + 1) % 5);
        const double staticBias = styleRecord (style).biasOffset;
        DroopCorrection droop;
        droop.quadPoints = P;
        droop.qualityIndex = quality;
        ShaperKernelState reference;
        // The sample rate doubles with each quality step: 96 kHz, 192 kHz, 384 kHz.
        reference.configure (styleRecord (style), droop, 96000.0 * (1 << quality), staticBias, model);
        // subSteps is set after configure, so every state copied from reference carries K.
        reference.subSteps = K;
        // A copy taken before any run, so both sides start from identical state.
        ShaperKernelState tested = reference;
        // For example, style 2, P 16, K 4, quality 1 gives seed 18 + 16 + 4 + 1 = 39.
        const Programme p = c.programme (staticBias, (unsigned) (style * 9 + P + K + quality));
        // The scalar selection is the reference that every form is compared against.
        const ShaperKernelRunFunction one = selectShaperKernelRun (P, K, SimdLevel::scalar);
        const ShaperKernelRunFunction run = GetParam().select (P, K);
        // A second channel on another signal with the same bias, for the form
        // that takes both channels at once: its states start from the first's
        // followers moved, so the lanes hold different values, and from another
        // bias history (and at the top quality with other path weights), so that
        // the passes before the histories meet cannot take the first channel's
        // bias path over.
        const ShaperKernelChannelsFunction channels =
            GetParam().channels != nullptr ? GetParam().channels (P, K) : nullptr;
        const Programme second = c.programme (staticBias, (unsigned) (style * 9 + P + K + quality + 101));
        // The channels function takes a single bias pointer, so the second programme must have
        // exactly the first's bias bits.
        ASSERT_EQ (0, std::memcmp (p.bias.data(), second.bias.data(), p.bias.size() * sizeof (float)));
        ShaperKernelState referenceSecond = reference;
        referenceSecond.excessFollower.value += 0.25;
        referenceSecond.magnitudeFollower.value += 0.5;
        referenceSecond.biasHistory[6] += 0.125;
        if (quality == 2)
            referenceSecond.quality = 0;
        // Pair states are copied before any run, matching their references field for field.
        ShaperKernelState pairFirst = reference;
        ShaperKernelState pairSecond = referenceSecond;
        std::vector<float> expectedSecond (p.operand.size()), gotPair (p.operand.size()),
            gotPairSecond (p.operand.size());

        std::vector<float> expected (p.operand.size()), got (p.operand.size());
        // The length sequence differs by P, K and quality, so different variants cut the programme
        // at different points.
        unsigned lengths = (unsigned) (P * 31 + K * 7 + quality);
        for (int at = 0; at < programmeLength;)
        {
            // The last run is clamped so the runs end exactly at programmeLength.
            const int count = std::min (runLength (lengths), programmeLength - at);
            // The style changes for a stretch: the caches are cleared and the
            // other model's tables read.
            const ShaperModel* m = at >= 350 && at < 420 ? other : model;
            // useModel is called before every run on both sides, including runs where the model is
            // unchanged.
            reference.useModel (m);
            tested.useModel (m);
            one (reference, &p.operand[(std::size_t) at], &p.bias[(std::size_t) at], count, m,
                 &expected[(std::size_t) at]);
            run (tested, &p.operand[(std::size_t) at], &p.bias[(std::size_t) at], count, m,
                 &got[(std::size_t) at]);
            if (channels != nullptr)
            {
                referenceSecond.useModel (m);
                pairFirst.useModel (m);
                pairSecond.useModel (m);
                // The reference for the second channel is fed p.bias, which the memcmp above
                // proved equal to second.bias.
                one (referenceSecond, &second.operand[(std::size_t) at], &p.bias[(std::size_t) at],
                     count, m, &expectedSecond[(std::size_t) at]);
                channels (pairFirst, pairSecond, &p.operand[(std::size_t) at],
                          &second.operand[(std::size_t) at], &p.bias[(std::size_t) at], count, m,
                          &gotPair[(std::size_t) at], &gotPairSecond[(std::size_t) at]);
            }
            at += count;
            // State is compared after every run, not only at the end, so a divergence is reported
            // at the run that caused it; at already points past that run.
            const std::string difference = stateDifference (reference, tested);
            ASSERT_TRUE (difference.empty()) << "state after sample " << at << ", " << difference;
            if (channels != nullptr)
            {
                const std::string first = stateDifference (reference, pairFirst);
                ASSERT_TRUE (first.empty()) << "two channels, first's state after sample " << at << ", " << first;
                const std::string other = stateDifference (referenceSecond, pairSecond);
                ASSERT_TRUE (other.empty()) << "two channels, second's state after sample " << at << ", " << other;
            }
        }
        // Outputs are checked only after all runs, sample by sample, stopping at the first
        // mismatch.
        for (int n = 0; n < programmeLength; ++n)
        {
            const std::size_t i = (std::size_t) n;
            ASSERT_TRUE (sameValue (expected[i], got[i])) << "sample " << n << ": " << expected[i] << " vs " << got[i];
            if (channels != nullptr)
            {
                ASSERT_TRUE (sameValue (expected[i], gotPair[i]))
                    << "two channels, first, sample " << n << ": " << expected[i] << " vs " << gotPair[i];
                ASSERT_TRUE (sameValue (expectedSecond[i], gotPairSecond[i]))
                    << "two channels, second, sample " << n << ": " << expectedSecond[i] << " vs "
                    << gotPairSecond[i];
            }
        }
    });
}

// A crossfade's two instances at once: another style and another quality each (the path
// weights are per state), their own static bias and bias values, followers moved apart in all
// four channels; the first instance changes model for a stretch and the second has none for
// another. Each channel against one call per sample, output and state after every run.
TEST_P (ShaperKernelInstancePaths, TwoInstancesAtOnceGiveTheBitsOfOneCallPerSample)
{
    if (GetParam().unsupported)
        GTEST_SKIP() << "this processor lacks the instruction sets of the " << GetParam().name << " level";
    forEachVariant ([&] (const Case& c, int style, int P, int K, int quality) {
        // Example: style 4 and quality 2 give styles {4, 1} and qualities {2, 0}.
        const int styles[2] = { style, (style + 2) % 5 };
        const int qualities[2] = { quality, (quality + 1) % 3 };
        const ShaperModel* models[2] = { getShaperModel (styles[0]), getShaperModel (styles[1]) };
        // style + 1 differs from both style and style + 2 (mod 5), so the switched stretch reads a
        // third model.
        const ShaperModel* other = getShaperModel ((style + 1) % 5);
        ShaperKernelState reference[4];
        Programme programmes[4];
        for (int l = 0; l < 4; ++l)
        {
            // Channels 0 and 1 belong to instance 0, channels 2 and 3 to instance 1.
            const int i = l / 2;
            const double staticBias = styleRecord (styles[i]).biasOffset;
            DroopCorrection droop;
            droop.quadPoints = P;
            droop.qualityIndex = qualities[i];
            reference[l].configure (styleRecord (styles[i]), droop, 96000.0 * (1 << qualities[i]),
                                    staticBias, models[i]);
            reference[l].subSteps = K;
            // Follower offsets grow with l: channel 0 is unmoved, channel 3 gets +0.375 and
            // +1.125.
            reference[l].excessFollower.value += 0.125 * l;
            reference[l].magnitudeFollower.value += 0.375 * l;
            // Channels of an instance share the bias values (the seed leaves them).
            programmes[l] = c.programme (staticBias, (unsigned) (style * 9 + P + K + quality + 101 * l));
        }
        // instances takes one bias pointer per instance, so each pair of channels must share bias
        // bits.
        ASSERT_EQ (0, std::memcmp (programmes[0].bias.data(), programmes[1].bias.data(),
                                   programmeLength * sizeof (float)));
        ASSERT_EQ (0, std::memcmp (programmes[2].bias.data(), programmes[3].bias.data(),
                                   programmeLength * sizeof (float)));
        // The pointer array lets instances update the tested copies in place.
        ShaperKernelState tested[4] = { reference[0], reference[1], reference[2], reference[3] };
        ShaperKernelState* const states[4] = { &tested[0], &tested[1], &tested[2], &tested[3] };
        const ShaperKernelRunFunction one = selectShaperKernelRun (P, K, SimdLevel::scalar);
        const ShaperKernelInstancesFunction instances = GetParam().instances (P, K);
        std::vector<float> expected[4], got[4];
        for (int l = 0; l < 4; ++l)
            expected[l].assign (programmeLength, 0.0f), got[l].assign (programmeLength, 0.0f);

        // The extra 5 makes the run lengths differ from the first test's sequence for the same P,
        // K and quality.
        unsigned lengths = (unsigned) (P * 31 + K * 7 + quality + 5);
        for (int at = 0; at < programmeLength;)
        {
            const int count = std::min (runLength (lengths), programmeLength - at);
            const std::size_t a = (std::size_t) at;
            // Instance 0 switches model for runs starting in [350, 420); instance 1 gets a null
            // model for runs starting in [500, 560), the silent case that the final test checks.
            const ShaperModel* const now[2] = { at >= 350 && at < 420 ? other : models[0],
                                                at >= 500 && at < 560 ? nullptr : models[1] };
            for (int l = 0; l < 4; ++l)
            {
                reference[l].useModel (now[l / 2]);
                tested[l].useModel (now[l / 2]);
                // Each channel is run one at a time against its own instance's model at this run.
                one (reference[l], &programmes[l].operand[a], &programmes[l].bias[a], count, now[l / 2],
                     &expected[l][a]);
            }
            const float* const operand[4] = { &programmes[0].operand[a], &programmes[1].operand[a],
                                               &programmes[2].operand[a], &programmes[3].operand[a] };
            // The bias pointers come from channels 0 and 2, which the memcmps proved equal to
            // channels 1 and 3.
            const float* const bias[2] = { &programmes[0].bias[a], &programmes[2].bias[a] };
            float* const out[4] = { &got[0][a], &got[1][a], &got[2][a], &got[3][a] };
            // A single call advances all four states and fills all four outputs for the same
            // count.
            instances (states, operand, bias, count, now, out);
            at += count;
            for (int l = 0; l < 4; ++l)
            {
                const std::string difference = stateDifference (reference[l], tested[l]);
                ASSERT_TRUE (difference.empty())
                    << "channel " << l << ", state after sample " << at << ", " << difference;
            }
        }
        for (int l = 0; l < 4; ++l)
            for (int n = 0; n < programmeLength; ++n)
                ASSERT_TRUE (sameValue (expected[l][(std::size_t) n], got[l][(std::size_t) n]))
                    << "channel " << l << ", sample " << n << ": " << expected[l][(std::size_t) n]
                    << " vs " << got[l][(std::size_t) n];
    });
}

// Each instance is named after the Form's name.
INSTANTIATE_TEST_SUITE_P (Paths, ShaperKernelRunPaths, ::testing::ValuesIn (runForms()),
                          [] (const ::testing::TestParamInfo<Form>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P (Paths, ShaperKernelInstancePaths, ::testing::ValuesIn (instanceForms()),
                          [] (const ::testing::TestParamInfo<Form>& info) { return info.param.name; });

// A failed model build leaves every path silent and the state as it was.
TEST_F (ShaperKernelRunTest, WithoutAModelEveryPathIsSilentAndLeavesTheState)
{
    const float operand[5] = { 0.5f, -0.25f, 3.0f, 0.0f, 1.0f };
    const float bias[5] = { 0.0f, 0.0f, 0.1f, 0.1f, 0.1f };
    // A scalar form with select and channels is added so the reference paths are checked here too;
    // it has no instances and is not flagged unsupported.
    std::vector<Form> forms = runForms();
    forms.push_back ({ "scalar", +[] (int P, int K) { return selectShaperKernelRun (P, K, SimdLevel::scalar); },
                       +[] (int P, int K) { return selectShaperKernelChannels (P, K, SimdLevel::scalar); } });
    for (const Form& form : forms)
    {
        ShaperKernelState state;
        DroopCorrection droop;
        droop.quadPoints = 8;
        // Style 1 at 192 kHz with static bias 0.2 and a real model; the nullptr passed to the run
        // below is what makes the output silent.
        state.configure (styleRecord (1), droop, 192000.0, 0.2, getShaperModel (1));
        const ShaperKernelState before = state;
        // Outputs are prefilled with 1, so a path that writes nothing fails the zero check.
        float out[5] = { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
        form.select (8, 2) (state, operand, bias, 5, nullptr, out);
        for (const float y : out)
            EXPECT_EQ (y, 0.0f) << form.name;
        EXPECT_EQ (stateDifference (before, state), "") << form.name;
        // Forms without a two-channel function end after the single-channel check.
        if (form.channels == nullptr)
            continue;
        // state was just shown to match before, so both channels start from that snapshot.
        ShaperKernelState second = state;
        float secondOut[5] = { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
        for (float& y : out)
            y = 1.0f;
        // Both channels get the same operand and the same null model.
        form.channels (8, 2) (state, second, operand, operand, bias, 5, nullptr, out, secondOut);
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE (out[i] == 0.0f && secondOut[i] == 0.0f) << form.name << " two channels, sample " << i;
        // Both channel states are compared against the original snapshot, not against each other.
        EXPECT_EQ (stateDifference (before, state), "") << form.name << " two channels";
        EXPECT_EQ (stateDifference (before, second), "") << form.name << " two channels";
    }
}
