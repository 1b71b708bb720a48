// The blur-level schedule shared by every phase that builds levels: how many levels a sigma
// gives, the Gaussian sigma and aperture of each level, and the blur itself. Levels must come out
// bit for bit the same each time they are rebuilt, so these rules live here and nowhere else.
#pragma once

#include <tovrel/tovrel.h>

#include <opencv2/core.hpp>

namespace tovrel {

// The per-level growth of the Gaussian sigma: the single-precision number nearest to one third.
constexpr float kLevelStep = 0.33333334f;

// LevelCount(sigma), the number of levels, is declared in the public header with its rules.

// Odd square aperture for a level's sigma: 5 * sigma rounded half up, made odd, at least 3.
int KernelSize(float levelSigma);

// Walks the levels 0, 1, 2, ... with their Gaussian sigmas. The sigma is a running
// single-precision sum of the step (not k * step), which differs in the last bits from level 7 on.
class LevelSchedule {
 public:
  int Level() const { return level_; }
  float Sigma() const { return sigma_; }
  int KernelSize() const { return tovrel::KernelSize(sigma_); }
  void Advance() {
    sigma_ += kLevelStep;
    ++level_;
  }

 private:
  int level_ = 0;
  float sigma_ = 0.0f;
};

// Writes the schedule's current level of `simg` into `level`: a deep copy for level 0, otherwise
// one Gaussian blur of `simg` itself (never of another level), reflect-101 borders.
void BuildLevel(const cv::Mat& simg, const LevelSchedule& schedule, cv::Mat& level);

}  // namespace tovrel
