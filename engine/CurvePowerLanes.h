#pragma once

// x^y for float x and y in double lanes, for CurvePowerAvx2.cpp, which instantiates it with its
// own lane type (internal linkage, as for the kernel's lanes).
//
// log2 x = e + log2 m with m in [1, 2) from the bits of x; m times a 20-bit reciprocal of the
// middle of its sixty-fourth is exact, so r = m c - 1 (|r| < 2^-7) is too, and log2 m =
// -log2 c + log2(1 + r), the latter by its series to r^5. Then L = y e + y (-log2 c + log2(1 + r)),
// and 2^L = 2^(N / 64) 2^g with N = round(64 L) and g = L - N / 64 exact (|g| <= 1/128), 2^g by
// its series to g^4. The result is within about 2^-41 of x^y (|y| <= 8), far inside the distance
// below which powf itself may round the other way (its result lies within about 2^-33 of x^y):
// a point whose double lies within 2^21 units of its last place (2^-32 to 2^-31 of it, still
// twice the two errors together) of the middle of its 2^29 low bits, a float rounding boundary,
// is handed to powf, and every other rounds as powf rounds. Inputs that are not positive normal
// floats and |L| > 100 go to powf too.

#include <cmath>
#include <cstdint>

namespace brindlow::curvepower
{

struct Tables
{
    double reciprocal[64]; // 20 significant bits: m times it is exact
    double minusLog2[64];  // -log2 of reciprocal[i]
    double exp2[64];       // 2^(i / 64)
};

extern const Tables tables;

// Lane type L: width; V (double lanes), U (64-bit integer lanes); loadFloats / storeFloats
// (W floats widened / rounded), set, add, sub, mul, abs, asBits, asDouble, andBits, orBits,
// addBits, subBits (with a constant), shiftRight<k>, shiftLeft<k>, gather (lane l:
// table[index lane l]), and masks M of ge, lt, le, zeroBits (the lanes of U that are 0), both
// (a and b), butNot (a and not b) and bits (lane l as bit l). For the curve's float steps also
// F (W float lanes) with FM (their masks): loadF / storeF, setF, addF, mulF, divF, absF, ltF,
// selectF, widen (to V) and narrow (V rounded to F). loadFloats, storeFloats, loadF and storeF
// need no alignment.
template <class L>
struct PowerLanes
{
    using V = typename L::V;
    using U = typename L::U;
    using M = decltype (L::ge (V {}, V {}));
    static constexpr int W = L::width;

    // x^y in each lane, x and y floats widened, before its rounding to float; `fine` holds the
    // lanes it gives as powf would, the others are left to powf.
    [[gnu::always_inline]] static V power (V xd, V yd, M& fine) noexcept
    {
        const U bits = L::asBits (xd);
        const V two52 = L::set (4503599627370496.0);
        // The biased exponent, as a double: OR-ed into 2^52's mantissa.
        const V e = L::sub (L::sub (L::asDouble (L::orBits (L::template shiftRight<52> (bits), 0x4330000000000000ull)), two52),
                            L::set (1023.0));
        const V m = L::asDouble (L::orBits (L::andBits (bits, 0x000fffffffffffffull), 0x3ff0000000000000ull));
        const U index = L::andBits (L::template shiftRight<46> (bits), 63);
        const V r = L::sub (L::mul (m, L::gather (tables.reciprocal, index)), L::set (1.0));
        V p = L::set (0x1.2776c50ef9bfep-2);
        p = L::add (L::set (-0x1.71547652b82fep-2), L::mul (r, p));
        p = L::add (L::set (0x1.ec709dc3a03fdp-2), L::mul (r, p));
        p = L::add (L::set (-0x1.71547652b82fep-1), L::mul (r, p));
        p = L::add (L::set (0x1.71547652b82fep+0), L::mul (r, p));
        p = L::mul (r, p);
        const V Lg = L::add (L::mul (yd, e), L::mul (yd, L::add (L::gather (tables.minusLog2, index), p)));

        const V shift = L::set (6755399441055744.0); // 1.5 2^52: adding it rounds to an integer
        const V t = L::add (L::mul (Lg, L::set (64.0)), shift);
        const V g = L::sub (Lg, L::mul (L::sub (t, shift), L::set (1.0 / 64.0)));
        const U N = L::subBits (L::asBits (t), 0x4338000000000000ull);
        const U fraction = L::andBits (N, 63);
        const V scale = L::asDouble (L::template shiftLeft<46> (L::andBits (L::addBits (N, 1023 * 64), ~63ull)));
        V q = L::set (0x1.3b2ab6fba4e77p-7);
        q = L::add (L::set (0x1.c6b08d704a0cp-5), L::mul (g, q));
        q = L::add (L::set (0x1.ebfbdff82c58fp-3), L::mul (g, q));
        q = L::add (L::set (0x1.62e42fefa39efp-1), L::mul (g, q));
        q = L::add (L::set (1.0), L::mul (g, q));
        const V result = L::mul (L::mul (L::gather (tables.exp2, fraction), q), scale);

        // The result's 29 bits below float precision, m, near their middle 2^28: m in
        // [2^28 - 2^21, 2^28 + 2^21) is where m - (2^28 - 2^21), taken to 29 bits, has none of
        // bits 22 to 28 set.
        const M nearMiddle = L::zeroBits (L::andBits (L::subBits (L::asBits (result), (1ull << 28) - (1ull << 21)), 0x7full << 22));
        const M inRange = L::both (L::both (L::ge (xd, L::set (0x1p-126)), L::lt (xd, L::set (0x1p128))),
                                   L::le (L::abs (Lg), L::set (100.0)));
        fine = L::butNot (inRange, nearMiddle);
        return result;
    }

    // The lanes (bit l) outside `fine`.
    static unsigned leftOf (M fine) noexcept { return ~L::bits (fine) & ((1u << W) - 1u); }

    // out[0, W) = x^y for the W lanes at x and y; returns the lanes (bit l) left to powf.
    static unsigned block (const float* x, const float* y, float* out) noexcept
    {
        M fine;
        L::storeFloats (out, power (L::loadFloats (x), L::loadFloats (y), fine));
        return leftOf (fine);
    }
    // out[i] = powf(x[i], y[i]) over n points: whole blocks, the last padded with ones, and the
    // lanes a block leaves through powf.
    static void run (const float* x, const float* y, int n, float* out) noexcept
    {
        int i = 0;
        for (; i + W <= n; i += W)
            if (const unsigned left = block (x + i, y + i, out + i); left != 0)
                for (int l = 0; l < W; ++l)
                    if ((left >> l) & 1u)
                        out[i + l] = ::powf (x[i + l], y[i + l]);
        if (i == n)
            return;
        float xs[W];
        float ys[W];
        float rs[W];
        const int count = n - i;
        for (int l = 0; l < W; ++l)
        {
            xs[l] = l < count ? x[i + l] : 1.0f;
            ys[l] = l < count ? y[i + l] : 1.0f;
        }
        const unsigned left = block (xs, ys, rs);
        for (int l = 0; l < count; ++l)
            out[i + l] = (left >> l) & 1u ? ::powf (xs[l], ys[l]) : rs[l];
    }
};

// G vectors of L side by side as one lane type G times as wide, every operation applied to each
// in turn. A block of the curve is one long chain of dependent steps (two divisions, two powers
// with their table reads and series), far longer than the processor's window of instructions
// reaches ahead, so one vector at a time leaves it waiting on each step; G independent vectors
// interleaved operation by operation give it G chains to overlap. Lane by lane the operations
// are L's, so every lane rounds as before.
template <class L, int G>
struct LaneGroup
{
    static constexpr int width = G * L::width;
    struct V
    {
        typename L::V h[G];
    };
    struct U
    {
        typename L::U h[G];
    };
    using LM = decltype (L::ge (typename L::V {}, typename L::V {}));
    struct M
    {
        LM h[G];
    };

    template <class R, class F>
    static R each (F f) noexcept
    {
        R r;
        for (int g = 0; g < G; ++g)
            r.h[g] = f (g);
        return r;
    }

    static V loadFloats (const float* p) noexcept { return each<V> ([&] (int g) { return L::loadFloats (p + g * L::width); }); }
    static void storeFloats (float* p, V v) noexcept
    {
        for (int g = 0; g < G; ++g)
            L::storeFloats (p + g * L::width, v.h[g]);
    }
    static V set (double v) noexcept { return each<V> ([&] (int) { return L::set (v); }); }
    static V add (V a, V b) noexcept { return each<V> ([&] (int g) { return L::add (a.h[g], b.h[g]); }); }
    static V sub (V a, V b) noexcept { return each<V> ([&] (int g) { return L::sub (a.h[g], b.h[g]); }); }
    static V mul (V a, V b) noexcept { return each<V> ([&] (int g) { return L::mul (a.h[g], b.h[g]); }); }
    static V abs (V a) noexcept { return each<V> ([&] (int g) { return L::abs (a.h[g]); }); }
    struct F
    {
        typename L::F h[G];
    };
    struct FM
    {
        typename L::FM h[G];
    };
    static F loadF (const float* p) noexcept { return each<F> ([&] (int g) { return L::loadF (p + g * L::width); }); }
    static void storeF (float* p, F v) noexcept
    {
        for (int g = 0; g < G; ++g)
            L::storeF (p + g * L::width, v.h[g]);
    }
    static F setF (float v) noexcept { return each<F> ([&] (int) { return L::setF (v); }); }
    static F addF (F a, F b) noexcept { return each<F> ([&] (int g) { return L::addF (a.h[g], b.h[g]); }); }
    static F mulF (F a, F b) noexcept { return each<F> ([&] (int g) { return L::mulF (a.h[g], b.h[g]); }); }
    static F divF (F a, F b) noexcept { return each<F> ([&] (int g) { return L::divF (a.h[g], b.h[g]); }); }
    static F absF (F a) noexcept { return each<F> ([&] (int g) { return L::absF (a.h[g]); }); }
    static FM ltF (F a, F b) noexcept { return each<FM> ([&] (int g) { return L::ltF (a.h[g], b.h[g]); }); }
    static F selectF (FM m, F a, F b) noexcept { return each<F> ([&] (int g) { return L::selectF (m.h[g], a.h[g], b.h[g]); }); }
    static V widen (F a) noexcept { return each<V> ([&] (int g) { return L::widen (a.h[g]); }); }
    static F narrow (V a) noexcept { return each<F> ([&] (int g) { return L::narrow (a.h[g]); }); }
    static U asBits (V v) noexcept { return each<U> ([&] (int g) { return L::asBits (v.h[g]); }); }
    static V asDouble (U u) noexcept { return each<V> ([&] (int g) { return L::asDouble (u.h[g]); }); }
    static U andBits (U u, std::uint64_t c) noexcept { return each<U> ([&] (int g) { return L::andBits (u.h[g], c); }); }
    static U orBits (U u, std::uint64_t c) noexcept { return each<U> ([&] (int g) { return L::orBits (u.h[g], c); }); }
    static U addBits (U u, std::uint64_t c) noexcept { return each<U> ([&] (int g) { return L::addBits (u.h[g], c); }); }
    static U subBits (U u, std::uint64_t c) noexcept { return each<U> ([&] (int g) { return L::subBits (u.h[g], c); }); }
    template <int k>
    static U shiftRight (U u) noexcept { return each<U> ([&] (int g) { return L::template shiftRight<k> (u.h[g]); }); }
    template <int k>
    static U shiftLeft (U u) noexcept { return each<U> ([&] (int g) { return L::template shiftLeft<k> (u.h[g]); }); }
    static V gather (const double* table, U index) noexcept { return each<V> ([&] (int g) { return L::gather (table, index.h[g]); }); }
    static M ge (V a, V b) noexcept { return each<M> ([&] (int g) { return L::ge (a.h[g], b.h[g]); }); }
    static M lt (V a, V b) noexcept { return each<M> ([&] (int g) { return L::lt (a.h[g], b.h[g]); }); }
    static M le (V a, V b) noexcept { return each<M> ([&] (int g) { return L::le (a.h[g], b.h[g]); }); }
    static M zeroBits (U u) noexcept { return each<M> ([&] (int g) { return L::zeroBits (u.h[g]); }); }
    static M both (M a, M b) noexcept { return each<M> ([&] (int g) { return L::both (a.h[g], b.h[g]); }); }
    static M butNot (M a, M b) noexcept { return each<M> ([&] (int g) { return L::butNot (a.h[g], b.h[g]); }); }
    static unsigned bits (M m) noexcept
    {
        unsigned b = 0;
        for (int g = 0; g < G; ++g)
            b |= L::bits (m.h[g]) << (g * L::width);
        return b;
    }
};

// The style's curve: StyleRecord::shape in lanes, its float steps as the same float operations
// and its powers by PowerLanes::power in double lanes, rounded to float.
struct CurveConstants
{
    float ceilingPos, ceilingNeg, kneePos, kneeNeg, inverseKneePos, inverseKneeNeg;
};

template <class L>
struct ShapeLanes
{
    using V = typename L::V;
    static constexpr int W = L::width;

    using F = typename L::F;

    // out[0, W) = shape(x) for the W lanes at x; returns the lanes (bit l) left to shape itself.
    [[gnu::noinline]] static unsigned block (const CurveConstants& c, const float* x, float* out) noexcept
    {
        const F xf = L::loadF (x);
        const auto negative = L::ltF (xf, L::setF (0.0f));
        const F a = L::selectF (negative, L::setF (c.ceilingNeg), L::setF (c.ceilingPos));
        const F q = L::divF (xf, a);
        typename PowerLanes<L>::M fineE, fineR;
        const F e = L::narrow (PowerLanes<L>::power (L::widen (L::absF (q)),
                                                     L::widen (L::selectF (negative, L::setF (c.kneeNeg), L::setF (c.kneePos))), fineE));
        const F r = L::narrow (PowerLanes<L>::power (L::widen (L::addF (e, L::setF (1.0f))),
                                                     L::widen (L::selectF (negative, L::setF (c.inverseKneeNeg), L::setF (c.inverseKneePos))),
                                                     fineR));
        L::storeF (out, L::mulF (L::divF (q, r), a));
        return PowerLanes<L>::leftOf (L::both (fineE, fineR));
    }

    template <class Style>
    static void run (const Style& style, const float* x, int n, float* out) noexcept
    {
        const CurveConstants c { style.curveCeilingPos, style.curveCeilingNeg, style.curveKneePos, style.curveKneeNeg,
                                 1.0f / style.curveKneePos, 1.0f / style.curveKneeNeg };
        // One place that calls the block, the last one padded with ones: the block's code once.
        for (int i = 0; i < n; i += W)
        {
            const int count = n - i < W ? n - i : W;
            float xs[W];
            float ys[W];
            const bool whole = count == W;
            if (!whole)
                for (int l = 0; l < W; ++l)
                    xs[l] = l < count ? x[i + l] : 1.0f;
            const float* xi = whole ? x + i : xs;
            float* yi = whole ? out + i : ys;
            unsigned left = block (c, xi, yi);
            if (!whole)
            {
                left &= (1u << count) - 1u;
                for (int l = 0; l < count; ++l)
                    out[i + l] = ys[l];
            }
            // Only the lanes left to the curve, lowest first.
            for (; left != 0; left &= left - 1u)
            {
                const int l = __builtin_ctz (left);
                out[i + l] = style.shape (xi[l]);
            }
        }
    }
};

} // namespace brindlow::curvepower
