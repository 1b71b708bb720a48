// Random labelling problems and an independent energy for the optimiser tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "swap_optimizer.h"

namespace tovrel::testing {

struct Problem {
  int32_t width = 0;
  int32_t height = 0;
  int32_t labels = 0;
  std::vector<int32_t> data;    // data[s * labels + l]
  std::vector<int32_t> smooth;  // smooth[a * labels + b]
};

inline std::vector<int32_t> QuadraticSmooth(int32_t labels, int32_t weight) {
  std::vector<int32_t> smooth(static_cast<size_t>(labels * labels));
  for (int32_t a = 0; a < labels; ++a) {
    for (int32_t b = 0; b < labels; ++b)
      smooth[static_cast<size_t>(a * labels + b)] = weight * (a - b) * (a - b);
  }
  return smooth;
}

inline int32_t Uniform(std::mt19937& rng, int32_t lo, int32_t hi) {
  return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
}

inline std::vector<int32_t> RandomData(std::mt19937& rng, int32_t sites, int32_t labels, int32_t lo,
                                       int32_t hi) {
  std::vector<int32_t> data(static_cast<size_t>(sites * labels));
  for (auto& d : data) d = Uniform(rng, lo, hi);
  return data;
}

// Costs shaped like the real workload: a smooth random field in 0..255 and, per label, the
// distance of the field to the label's level, scaled to 0..765.
inline std::vector<int32_t> FieldData(std::mt19937& rng, int32_t width, int32_t height,
                                      int32_t labels) {
  const int32_t period = Uniform(rng, 4, 12);
  const double phaseX = Uniform(rng, 0, 100) / 10.0;
  const double phaseY = Uniform(rng, 0, 100) / 10.0;
  std::vector<int32_t> data(static_cast<size_t>(width * height * labels));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const double wave = std::sin(x / static_cast<double>(period) + phaseX) +
                          std::cos(y / static_cast<double>(period + 3) + phaseY);
      const int32_t value = static_cast<int32_t>(63.75 * (wave + 2.0)) + Uniform(rng, -20, 20);
      for (int32_t l = 0; l < labels; ++l) {
        const int32_t level = 255 * l / (labels - 1);
        const int32_t cost = 3 * std::abs(value - level);
        data[static_cast<size_t>((x + y * width) * labels + l)] = cost > 765 ? 765 : cost;
      }
    }
  }
  return data;
}

// Sum over sites plus each right and lower neighbour pair once, lower site first.
// A width x height grid with random data costs 0..765 and w * (a - b)^2 smoothness, w drawn
// from [weightLo, weightHi].
inline Problem RandomQuadraticProblem(std::mt19937& rng, int32_t width, int32_t height,
                                      int32_t labels, int32_t weightLo, int32_t weightHi) {
  Problem p;
  p.width = width;
  p.height = height;
  p.labels = labels;
  p.data = RandomData(rng, width * height, labels, 0, 765);
  p.smooth = QuadraticSmooth(labels, Uniform(rng, weightLo, weightHi));
  return p;
}

inline int64_t EnergyOf(const Problem& p, const std::vector<int32_t>& f) {
  int64_t energy = 0;
  const auto v = [&](int32_t a, int32_t b) {
    return p.smooth[static_cast<size_t>(a * p.labels + b)];
  };
  for (int32_t y = 0; y < p.height; ++y) {
    for (int32_t x = 0; x < p.width; ++x) {
      const int32_t s = x + y * p.width;
      const int32_t l = f[static_cast<size_t>(s)];
      energy += p.data[static_cast<size_t>(s * p.labels + l)];
      if (x + 1 < p.width) energy += v(l, f[static_cast<size_t>(s + 1)]);
      if (y + 1 < p.height) energy += v(l, f[static_cast<size_t>(s + p.width)]);
    }
  }
  return energy;
}

inline std::vector<int32_t> LabelsOf(const GCoptimization& gc) {
  std::vector<int32_t> f(static_cast<size_t>(gc.SiteCount()));
  for (int32_t s = 0; s < gc.SiteCount(); ++s) f[static_cast<size_t>(s)] = gc.Label(s);
  return f;
}

}  // namespace tovrel::testing
