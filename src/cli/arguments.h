// The command lines, by position only: tovrel OriImg SmoothImg OutImg [LableImg] [sigma] [wtreg],
// and tovrel-smooth IN OUT [lambda] [kappa].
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
  int threads = 1;  // from TOVREL_THREADS (ReadThreads)
  // Numbers read from text with more in it than the number, or with no number at all: what was
  // read and what was ignored, one warning each (without the "tovrel: warning: " prefix).
  std::vector<std::string> warnings;
};

// The arguments of a run, or nothing when fewer than three names follow the program name (the
// caller then prints the usage banner). Arguments after the sixth are ignored.
std::optional<Arguments> ParseArguments(int argc, const char* const* argv);

// The arguments of a smoothing run, or nothing when fewer than two names follow the program name
// (the caller then prints the usage banner). Arguments after the fourth are ignored.
struct SmoothArguments {
  const char* inPath = nullptr;
  const char* outPath = nullptr;
  double lambda = 0.02;
  double kappa = 2.0;
  int threads = 1;                    // from TOVREL_THREADS (ReadThreads)
  std::vector<std::string> warnings;  // as for Arguments
};
std::optional<SmoothArguments> ParseSmoothArguments(int argc, const char* const* argv);

// A number as atof reads it (leading blanks, the longest decimal prefix, 0 without one).
// `warning`, when given, gets a warning naming `name` and the text when some of it was ignored or
// no number was found, and is cleared otherwise.
double ReadNumber(const char* name, const char* text, std::string* warning = nullptr);

// `sigma` as atof reads it (leading blanks, the longest decimal prefix, 0 without one), narrowed
// to the nearest float; magnitudes beyond the float range become infinite. `warning`, when
// given, gets a warning naming the text when some of it was ignored or no number was found, and
// is cleared otherwise.
float ReadSigma(const char* text, std::string* warning = nullptr);

// `wtreg` as atoi reads it (leading blanks, sign, decimal digits, 0 without any), saturated to the
// 32-bit range instead of overflowing. `warning` as for ReadSigma; saturation is warned of too.
int ReadWtreg(const char* text, std::string* warning = nullptr);

// The threads TOVREL_THREADS asks for: 1 when unset (null) or empty, every core for 0, else the
// whole number it holds. Throws std::invalid_argument naming the variable and its text for
// anything else.
int ReadThreads(const char* text);

// The rule ReadThreads applies to the number it read, for callers given a number: every core for
// 0, else `count` itself. Throws std::invalid_argument, naming `given` (how the caller's user
// wrote the count), for a negative count or one above the most threads a run takes.
int ThreadCount(long long count, const std::string& given);

// The three banner lines, each flushed, with the program name as the system passed it.
void PrintUsage(std::FILE* stream, const char* programName);

// tovrel-smooth's two banner lines, likewise.
void PrintSmoothUsage(std::FILE* stream, const char* programName);

// The name that messages start with ("tovrel: ..."): "tovrel" unless the program sets its own.
const char* ProgramName();
void SetProgramName(const char* name);

}  // namespace tovrel::cli
