#pragma once

namespace brindlow {

// Lower bounds written as "a value at or below lo becomes lo": NaN must land on the bound too,
// which std::max(x, lo) would let through.
template <typename T>
constexpr T atLeast(T x, T lo) noexcept
{
    return x > lo ? x : lo;
}

// atLeast, then an upper bound; NaN comes out as lo.
template <typename T>
constexpr T boundedBelowFirst(T x, T lo, T hi) noexcept
{
    const T y = atLeast(x, lo);
    return y < hi ? y : hi;
}

} // namespace brindlow
