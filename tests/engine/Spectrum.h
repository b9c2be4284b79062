#pragma once

// Test helper: discrete Fourier transforms of coherent (whole-period) test signals, so no
// window is needed and every tone falls on one bin.

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <utility>
#include <vector>

namespace brindlow::test {

// In-place radix-2 transform; the size must be a power of two.
inline void fft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        for (std::size_t i = 0; i < n; i += len)
        {
            for (std::size_t k = 0; k < len / 2; ++k)
            {
                const std::complex<double> w = std::polar(1.0, -2.0 * std::numbers::pi * double(k) / double(len));
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// Amplitude of each bin 0..n/2 of a real signal, scaled so a sine of amplitude A on a bin
// reads A.
inline std::vector<double> amplitudeSpectrum(const float* x, std::size_t n)
{
    std::vector<std::complex<double>> a(x, x + n);
    fft(a);
    std::vector<double> out(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k)
        out[k] = std::abs(a[k]) * (k == 0 || k == n / 2 ? 1.0 : 2.0) / double(n);
    return out;
}

inline double toDb(double ratio)
{
    return 20.0 * std::log10(ratio);
}

} // namespace brindlow::test
