// The command line: OriImg SmoothImg OutImg [LableImg] [sigma] [wtreg], by position only.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tovrel::cli {

struct Arguments {
  const char* oriPath = nullptr;
  const char* smoothPath = nullptr;
  const char* outPath = nullptr;
  const char* labelPath = nullptr;  // no label map is written when absent
  float sigma = 3.0f;
  int wtreg = 4;
  // Numbers read from text with more in it than the number, or with no number at all: what was
  // read and what was ignored, one warning each (without the "tovrel: warning: " prefix).
  std::vector<std::string> warnings;
};

// The arguments of a run, or nothing when fewer than three names follow the program name (the
// caller then prints the usage banner). Arguments after the sixth are ignored.
std::optional<Arguments> ParseArguments(int argc, const char* const* argv);

// `sigma` as atof reads it (leading blanks, the longest decimal prefix, 0 without one), narrowed
// to the nearest float; magnitudes beyond the float range become infinite. `warning`, when
// given, gets a warning naming the text when some of it was ignored or no number was found, and
// is cleared otherwise.
float ReadSigma(const char* text, std::string* warning = nullptr);

// `wtreg` as atoi reads it (leading blanks, sign, decimal digits, 0 without any), saturated to the
// 32-bit range instead of overflowing. `warning` as for ReadSigma; saturation is warned of too.
int ReadWtreg(const char* text, std::string* warning = nullptr);

// The three banner lines, each flushed, with the program name as the system passed it.
void PrintUsage(std::FILE* stream, const char* programName);

}  // namespace tovrel::cli
