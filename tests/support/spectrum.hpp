// Spectra of recorded sound for tests: a Hann-windowed FFT of the samples, the frequency
// of the strongest component in a band, and the energy in a band.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace okra_test {

// Power per bin of the first 2^k samples (the largest power of two that fits), with the
// mean removed. Bin i is i * rate / size Hz.
inline std::vector<double> power_spectrum(const std::vector<int16_t> &samples, size_t *size_out = nullptr) {
  size_t n = 1;
  while (n * 2 <= samples.size()) n *= 2;
  std::vector<std::complex<double>> a(n);
  double mean = 0;
  for (size_t i = 0; i < n; i++) mean += samples[i];
  mean /= static_cast<double>(n);
  const double pi = std::acos(-1.0);
  for (size_t i = 0; i < n; i++) {
    const double w = 0.5 - 0.5 * std::cos(2 * pi * static_cast<double>(i) / static_cast<double>(n));
    a[i] = (samples[i] - mean) * w;
  }
  for (size_t i = 1, j = 0; i < n; i++) {  // bit reversal
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> wl = std::polar(1.0, -2 * pi / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (size_t k = 0; k < len / 2; k++) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
  std::vector<double> p(n / 2);
  for (size_t i = 0; i < n / 2; i++) p[i] = std::norm(a[i]);
  if (size_out) *size_out = n;
  return p;
}

// The frequency of the strongest bin between lo and hi Hz, refined between its
// neighbours (parabola through the log powers); 0 when there are too few samples.
inline double peak_frequency(const std::vector<int16_t> &samples, int rate, double lo, double hi) {
  size_t n = 0;
  const std::vector<double> p = power_spectrum(samples, &n);
  if (n < 64) return 0.0;
  const double bin = static_cast<double>(rate) / static_cast<double>(n);
  size_t best = 0;
  for (size_t i = 1; i + 1 < p.size(); i++) {
    const double f = static_cast<double>(i) * bin;
    if (f < lo || f > hi) continue;
    if (best == 0 || p[i] > p[best]) best = i;
  }
  if (best == 0) return 0.0;
  const double l = std::log(p[best - 1] + 1e-30), c = std::log(p[best] + 1e-30), r = std::log(p[best + 1] + 1e-30);
  const double den = l - 2 * c + r;
  const double shift = den != 0 ? 0.5 * (l - r) / den : 0.0;
  return (static_cast<double>(best) + shift) * bin;
}

// The energy of the bins between lo and hi Hz.
inline double band_energy(const std::vector<int16_t> &samples, int rate, double lo, double hi) {
  size_t n = 0;
  const std::vector<double> p = power_spectrum(samples, &n);
  if (n == 0) return 0.0;
  const double bin = static_cast<double>(rate) / static_cast<double>(n);
  double e = 0;
  for (size_t i = 0; i < p.size(); i++) {
    const double f = static_cast<double>(i) * bin;
    if (f >= lo && f <= hi) e += p[i];
  }
  return e;
}

}  // namespace okra_test
