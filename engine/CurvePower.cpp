/*
 * Holds the constant tables that the four-lane power reads, and dispatches curvePowers and
 * curveShapes by SIMD level. When the build defines BRINDLOW_AVX2_KERNEL and takesAvx2 accepts the
 * level, both hand the whole range to the AVX2 kernels in curvepower. Otherwise they loop over the
 * points calling powf or style.shape one by one, which is the result the kernels have to reproduce
 * bit for bit. Each of the three tables holds 64 doubles written as hexadecimal literals, so their
 * values do not depend on decimal-to-binary rounding at compile time.
 */
#include "CurvePower.h"

#include "CurvePowerLanes.h"

#include <cmath>


namespace brindlow
{

namespace curvepower
{
// Generated once in long double and rounded to double.
const Tables tables = {
    {
        0x1.fc08p-1, 0x1.f4466p-1, 0x1.ecc08p-1, 0x1.e573ap-1,
        0x1.de5d6p-1, 0x1.d77b6p-1, 0x1.d0cb6p-1, 0x1.ca4b4p-1,
        0x1.c3f9p-1, 0x1.bdd2cp-1, 0x1.b7d6cp-1, 0x1.b2036p-1,
        0x1.ac57p-1, 0x1.a6d02p-1, 0x1.a16d4p-1, 0x1.9c2d2p-1,
        0x1.970e4p-1, 0x1.920fcp-1, 0x1.8d302p-1, 0x1.886e6p-1,
        0x1.83c98p-1, 0x1.7f406p-1, 0x1.7ad22p-1, 0x1.767dcp-1,
        0x1.72428p-1, 0x1.6e1f8p-1, 0x1.6a13cp-1, 0x1.661ecp-1,
        0x1.623fap-1, 0x1.5e75cp-1, 0x1.5ac06p-1, 0x1.571eep-1,
        0x1.5390ap-1, 0x1.5015p-1, 0x1.4cab8p-1, 0x1.4953ap-1,
        0x1.460ccp-1, 0x1.42d66p-1, 0x1.3fb02p-1, 0x1.3c996p-1,
        0x1.3991cp-1, 0x1.3698ep-1, 0x1.33ae4p-1, 0x1.30d1ap-1,
        0x1.2e026p-1, 0x1.2b404p-1, 0x1.288bp-1, 0x1.25e22p-1,
        0x1.23456p-1, 0x1.20b48p-1, 0x1.1e2fp-1, 0x1.1bb4ap-1,
        0x1.19454p-1, 0x1.16e06p-1, 0x1.1486p-1, 0x1.12358p-1,
        0x1.0fefp-1, 0x1.0db2p-1, 0x1.0b7e6p-1, 0x1.0954p-1,
        0x1.07326p-1, 0x1.05198p-1, 0x1.03092p-1, 0x1.0101p-1,
    },
    {
        0x1.6fdf461d2e4f8p-7, 0x1.11cc8d0c35ea5p-5, 0x1.c4df3826464c6p-5, 0x1.3aa396bf7a15p-4,
        0x1.918ac6e6a6382p-4, 0x1.e72f037527fd6p-4, 0x1.1dccecbc18ba6p-3, 0x1.476a3a9b28d4p-3,
        0x1.7073c56f30b42p-3, 0x1.98ed9f6aafbf3p-3, 0x1.c0db86d5854dfp-3, 0x1.e840d9de2b8d8p-3,
        0x1.0790b38054dccp-2, 0x1.1ac047af2aea8p-2, 0x1.2db10e538534dp-2, 0x1.40643c051e171p-2,
        0x1.52dc1808a8842p-2, 0x1.6518d46fe6eacp-2, 0x1.771d10f755648p-2, 0x1.88e9c392b7fbbp-2,
        0x1.9a8003d4a05f2p-2, 0x1.abe186df47b97p-2, 0x1.bd0f30c877b4fp-2, 0x1.ce0a816784a0bp-2,
        0x1.ded41d0165e73p-2, 0x1.ef6d41affa979p-2, 0x1.ffd7cf09760a8p-2, 0x1.0809dcdc99887p-1,
        0x1.10114a9788b05p-1, 0x1.180283968484dp-1, 0x1.1fde295a9efbap-1, 0x1.27a4a60417c84p-1,
        0x1.2f566e7bc364ap-1, 0x1.36f4029982044p-1, 0x1.3e7da63b41409p-1, 0x1.45f3a5927830ep-1,
        0x1.4d569dc3ec6c6p-1, 0x1.54a6ee3350f9ap-1, 0x1.5be4b505b7e34p-1, 0x1.6310ab9d05dcep-1,
        0x1.6a2b00639d0c6p-1, 0x1.7133e7e3ad346p-1, 0x1.782be9b27cea1p-1, 0x1.7f12fb809a965p-1,
        0x1.85ea014e2da42p-1, 0x1.8cb0fe654ec44p-1, 0x1.9367f9bcb3a1p-1, 0x1.9a0f9ee758e49p-1,
        0x1.a0a800c26071fp-1, 0x1.a731360f0a98bp-1, 0x1.adabfeb3db06ap-1, 0x1.b4187dc034759p-1,
        0x1.ba76864e9c2e6p-1, 0x1.c0c6eb00b87e4p-1, 0x1.c7093283e2463p-1, 0x1.cd3e910092121p-1,
        0x1.d3663e0a9c0b7p-1, 0x1.d981231e703p-1, 0x1.df8f2ac9fe214p-1, 0x1.e590412897e4ep-1,
        0x1.eb85615a52243p-1, 0x1.f16e26ac62ed1p-1, 0x1.f74ae1b6add34p-1, 0x1.fd1be7aa9b9dbp-1,
    },
    {
        0x1p+0, 0x1.02c9a3e778061p+0, 0x1.059b0d3158574p+0, 0x1.0874518759bc8p+0,
        0x1.0b5586cf9890fp+0, 0x1.0e3ec32d3d1a2p+0, 0x1.11301d0125b51p+0, 0x1.1429aaea92dep+0,
        0x1.172b83c7d517bp+0, 0x1.1a35beb6fcb75p+0, 0x1.1d4873168b9aap+0, 0x1.2063b88628cd6p+0,
        0x1.2387a6e756238p+0, 0x1.26b4565e27cddp+0, 0x1.29e9df51fdee1p+0, 0x1.2d285a6e4030bp+0,
        0x1.306fe0a31b715p+0, 0x1.33c08b26416ffp+0, 0x1.371a7373aa9cbp+0, 0x1.3a7db34e59ff7p+0,
        0x1.3dea64c123422p+0, 0x1.4160a21f72e2ap+0, 0x1.44e086061892dp+0, 0x1.486a2b5c13cdp+0,
        0x1.4bfdad5362a27p+0, 0x1.4f9b2769d2ca7p+0, 0x1.5342b569d4f82p+0, 0x1.56f4736b527dap+0,
        0x1.5ab07dd485429p+0, 0x1.5e76f15ad2148p+0, 0x1.6247eb03a5585p+0, 0x1.6623882552225p+0,
        0x1.6a09e667f3bcdp+0, 0x1.6dfb23c651a2fp+0, 0x1.71f75e8ec5f74p+0, 0x1.75feb564267c9p+0,
        0x1.7a11473eb0187p+0, 0x1.7e2f336cf4e62p+0, 0x1.82589994cce13p+0, 0x1.868d99b4492edp+0,
        0x1.8ace5422aa0dbp+0, 0x1.8f1ae99157736p+0, 0x1.93737b0cdc5e5p+0, 0x1.97d829fde4e5p+0,
        0x1.9c49182a3f09p+0, 0x1.a0c667b5de565p+0, 0x1.a5503b23e255dp+0, 0x1.a9e6b5579fdbfp+0,
        0x1.ae89f995ad3adp+0, 0x1.b33a2b84f15fbp+0, 0x1.b7f76f2fb5e47p+0, 0x1.bcc1e904bc1d2p+0,
        0x1.c199bdd85529cp+0, 0x1.c67f12e57d14bp+0, 0x1.cb720dcef9069p+0, 0x1.d072d4a07897cp+0,
        0x1.d5818dcfba487p+0, 0x1.da9e603db3285p+0, 0x1.dfc97337b9b5fp+0, 0x1.e502ee78b3ff6p+0,
        0x1.ea4afa2a490dap+0, 0x1.efa1bee615a27p+0, 0x1.f50765b6e454p+0, 0x1.fa7c1819e90d8p+0,
    },
};

// Out of line in CurvePowerAvx2.cpp.
void powersAvx2 (const float* x, const float* y, int n, float* out) noexcept;
// Declared here without a header, so the parameter lists must match the definitions exactly: a
// mismatch names a different overload, which shows up only as an undefined symbol at link time,
// and only in builds that define BRINDLOW_AVX2_KERNEL, since only those reference them.
void shapesAvx2 (const StyleRecord& style, const float* x, int n, float* out) noexcept;
} // namespace curvepower

// The lanes only where AVX2 runs: in two lanes (SSE2) the curve costs more time than powf does,
// so that level keeps the scalar form.
void curvePowers (const float* x, const float* y, int n, float* out, SimdLevel level) noexcept
{
#if defined(BRINDLOW_AVX2_KERNEL)
    // The test is made on each call, so one build serves processors with and without AVX2;
    // returning the void call's result ends the function before the scalar loop.
    if (takesAvx2 (level))
        return curvepower::powersAvx2 (x, y, n, out);
#endif
    (void) level;
    // For n of zero or less nothing is written; each out[i] depends only on x[i] and y[i], with
    // one powf call per point.
    for (int i = 0; i < n; ++i)
        out[i] = ::powf (x[i], y[i]);
}

void curveShapes (const StyleRecord& style, const float* x, int n, float* out, SimdLevel level) noexcept
{
#if defined(BRINDLOW_AVX2_KERNEL)
    // Same dispatch as curvePowers; a caller such as curveDeviationEnergy gathers up to
    // curveShapeBatch points so that one call covers them all.
    if (takesAvx2 (level))
        return curvepower::shapesAvx2 (style, x, n, out);
#endif
    (void) level;
    // shape is called point by point with no batching, so this path costs n calls at any level and
    // is the reference the AVX2 path must equal.
    for (int i = 0; i < n; ++i)
        out[i] = style.shape (x[i]);
}

} // namespace brindlow
