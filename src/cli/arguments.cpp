#include "arguments.h"

#include <cfloat>
#include <climits>
#include <cstdlib>
#include <limits>

namespace tovrel::cli {

std::optional<Arguments> ParseArguments(int argc, const char* const* argv) {
  if (argc < 4) return std::nullopt;
  Arguments arguments;
  arguments.oriPath = argv[1];
  arguments.smoothPath = argv[2];
  arguments.outPath = argv[3];
  if (argc > 4) arguments.labelPath = argv[4];
  if (argc > 5) arguments.sigma = ReadSigma(argv[5]);
  if (argc > 6) arguments.wtreg = ReadWtreg(argv[6]);
  return arguments;
}

float ReadSigma(const char* text) {
  const double value = std::strtod(text, nullptr);
  // Narrowing a double beyond the float range is undefined; such values are infinite here.
  if (value > static_cast<double>(FLT_MAX)) return std::numeric_limits<float>::infinity();
  if (value < -static_cast<double>(FLT_MAX)) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

int ReadWtreg(const char* text) {
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

void PrintUsage(std::FILE* stream, const char* programName) {
  const char* lines[] = {"Tovrel to Prevent Over-sharpenning\n",
                         "This software implements the Tovrel step of \"Quorsel\"\n"};
  for (const char* line : lines) {
    std::fputs(line, stream);
    std::fflush(stream);
  }
  std::fprintf(stream, "Usage: %s OriImg SmoothImg OutImg [LableImg] [sigma] [wtreg]\n",
               programName != nullptr ? programName : "");
  std::fflush(stream);
}

}  // namespace tovrel::cli
