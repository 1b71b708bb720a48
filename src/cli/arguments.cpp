/*
 * Turns argv and thread-count text into checked values, and prints the usage text. The two parse
 * functions store path pointers and pass numeric text to readers built on strtod and strtoll,
 * which return a usable number even for bad text and describe the trouble in a warning collected
 * in the result. Thread counts are stricter: bad text throws instead. The program name is the one
 * piece of shared state here.
 */
#include "arguments.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tovrel::cli {
namespace {

// What a reader that stopped at `end` did with `text`; "" when it used all of it but blanks.
std::string ReadingWarning(const char* name, const char* text, const char* end,
                           const std::string& value) {
  // With name "sigma", text "3x" gives "sigma '3x': read as 3, ignoring 'x'". Trailing blanks
  // alone, as in "3 ", give no warning.
  const std::string quoted = std::string(name) + " '" + text + "'";
  if (end == text) return quoted + " holds no number; read as " + value;
  for (const char* c = end; *c != '\0'; ++c) {
    if (std::isspace(static_cast<unsigned char>(*c)) == 0) {
      return quoted + ": read as " + value + ", ignoring '" + end + "'";
    }
  }
  return "";
}

void Keep(std::vector<std::string>& warnings, const std::string& warning) {
  if (!warning.empty()) warnings.push_back(warning);
}

const char* programName = "tovrel";

}  // namespace

std::optional<Arguments> ParseArguments(int argc, const char* const* argv) {
  if (argc < 4) return std::nullopt;
  // Members whose arguments are not given keep their defaults, and `threads` is left for the
  // caller to set. The paths point into argv, so argv must outlive the result.
  Arguments arguments;
  arguments.oriPath = argv[1];
  arguments.smoothPath = argv[2];
  arguments.outPath = argv[3];
  if (argc > 4) arguments.labelPath = argv[4];
  std::string warning;
  if (argc > 5) {
    // One `warning` string can serve both readers because each overwrites it, with "" when there
    // is nothing to report.
    arguments.sigma = ReadSigma(argv[5], &warning);
    Keep(arguments.warnings, warning);
  }
  if (argc > 6) {
    arguments.wtreg = ReadWtreg(argv[6], &warning);
    Keep(arguments.warnings, warning);
  }
  return arguments;
}

int ThreadCount(long long count, const std::string& given) {
  constexpr int kMostThreads = 1024;
  if (count < 0 || count > kMostThreads) {
    throw std::invalid_argument(given + " is not a thread count: give 1 for one thread, N for N " +
                                "threads (at most " + std::to_string(kMostThreads) +
                                ") or 0 for every core");
  }
  // hardware_concurrency may return 0 when the count is unknown, so at least one thread is used.
  if (count == 0) return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return static_cast<int>(count);
}

int ReadThreads(const char* text) {
  if (text == nullptr || *text == '\0') return 1;
  // Digits only: a sign, blanks or a fraction are refused rather than read halfway. Counting
  // stops past any count ThreadCount takes, so that long texts cannot overflow.
  constexpr long long kPastAnyCount = 1 << 20;
  long long count = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (std::isdigit(static_cast<unsigned char>(*c)) == 0) {
      // A negative count makes ThreadCount throw, so malformed text and counts out of range share
      // one message.
      count = -1;
      break;
    }
    // The cap exceeds the 1024 limit, so a capped count is still refused, and the largest
    // intermediate value is 1048576 * 10 + 9, which fits easily. Leading zeros are harmless: "008"
    // gives 8.
    count = std::min(count * 10 + (*c - '0'), kPastAnyCount);
  }
  return ThreadCount(count, std::string("TOVREL_THREADS '") + text + "'");
}

std::optional<SmoothArguments> ParseSmoothArguments(int argc, const char* const* argv) {
  if (argc < 3) return std::nullopt;
  SmoothArguments arguments;
  arguments.inPath = argv[1];
  arguments.outPath = argv[2];
  std::string warning;
  if (argc > 3) {
    arguments.lambda = ReadNumber("lambda", argv[3], &warning);
    Keep(arguments.warnings, warning);
  }
  if (argc > 4) {
    arguments.kappa = ReadNumber("kappa", argv[4], &warning);
    Keep(arguments.warnings, warning);
  }
  return arguments;
}

double ReadNumber(const char* name, const char* text, std::string* warning) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (warning != nullptr) {
    std::ostringstream shown;
    // The stream shows six significant digits, so the warning may round a value that is returned
    // in full.
    shown << value;
    *warning = ReadingWarning(name, text, end, shown.str());
  }
  return value;
}

float ReadSigma(const char* text, std::string* warning) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  float sigma = static_cast<float>(value);
  // Narrowing a double beyond the float range is undefined; such values are infinite here.
  if (value > static_cast<double>(FLT_MAX)) sigma = std::numeric_limits<float>::infinity();
  if (value < -static_cast<double>(FLT_MAX)) sigma = -std::numeric_limits<float>::infinity();
  if (warning != nullptr) {
    std::ostringstream shown;
    // Shows the narrowed float, the value the caller receives, not the double first read.
    shown << sigma;
    *warning = ReadingWarning("sigma", text, end, shown.str());
  }
  return sigma;
}

int ReadWtreg(const char* text, std::string* warning) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  // "3000000000" becomes 2147483647. Text beyond even long long is already clamped by strtoll, so
  // it ends at the same limits.
  const int wtreg = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
  if (warning != nullptr) {
    *warning = ReadingWarning("wtreg", text, end, std::to_string(wtreg));
    // A warning about ignored text takes precedence; the range warning is given only when the
    // whole text was read.
    if (warning->empty() && wtreg != value) {
      *warning = "wtreg '" + std::string(text) + "' is beyond the 32-bit range; read as " +
                 std::to_string(wtreg);
    }
  }
  return wtreg;
}

void PrintUsage(std::FILE* stream, const char* programName) {
  const char* lines[] = {"Tovrel to Prevent Over-sharpenning\n",
                         "This software implements the Tovrel step of \"Quorsel\"\n"};
  for (const char* line : lines) {
    std::fputs(line, stream);
    std::fflush(stream);
  }
  // Passing null for %s is undefined, so a missing name prints as nothing.
  std::fprintf(stream, "Usage: %s OriImg SmoothImg OutImg [LableImg] [sigma] [wtreg]\n",
               programName != nullptr ? programName : "");
  std::fflush(stream);
}

void PrintSmoothUsage(std::FILE* stream, const char* programName) {
  std::fputs("L0 gradient minimisation: the smoothed image that tovrel takes\n", stream);
  std::fflush(stream);
  std::fprintf(stream, "Usage: %s IN OUT [lambda] [kappa]\n",
               programName != nullptr ? programName : "");
  std::fflush(stream);
}

const char* ProgramName() { return programName; }

// Only the pointer is kept, so the string must live as long as messages may use it.
void SetProgramName(const char* name) { programName = name; }

}  // namespace tovrel::cli
