#include "arguments.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tovrel::cli {
namespace {

TEST(ReadSigma, ReadsTheLongestDecimalPrefix) {
  const struct {
    const char* text;
    float sigma;
  } cases[] = {{"3", 3.0f}, {"2.5abc", 2.5f},  {"1e1", 10.0f}, {"  1.5", 1.5f}, {"abc", 0.0f},
               {"", 0.0f},  {"-0.25", -0.25f}, {".5", 0.5f},   {"0.1", 0.1f},   {"+4", 4.0f}};
  for (const auto& c : cases) EXPECT_EQ(ReadSigma(c.text), c.sigma) << c.text;
  EXPECT_TRUE(std::isinf(ReadSigma("1e300")));
  EXPECT_TRUE(std::isinf(ReadSigma("-1e300")));
  EXPECT_TRUE(std::isnan(ReadSigma("nan")));
}

TEST(ReadWtreg, ReadsLikeAtoiButSaturates) {
  const struct {
    const char* text;
    int wtreg;
  } cases[] = {{"4", 4},
               {"7.9", 7},
               {" 12", 12},
               {"abc", 0},
               {"", 0},
               {"-3", -3},
               {"+8x", 8},
               {"99999999999", INT_MAX},
               {"-99999999999", INT_MIN},
               {"2147483647", INT_MAX},
               {"999999999999999999999999", INT_MAX}};
  for (const auto& c : cases) EXPECT_EQ(ReadWtreg(c.text), c.wtreg) << c.text;
}

TEST(ReadThreads, OneUnlessAskedZeroForEveryCoreAndNothingHalfRead) {
  EXPECT_EQ(ReadThreads(nullptr), 1);
  EXPECT_EQ(ReadThreads(""), 1);
  EXPECT_EQ(ReadThreads("1"), 1);
  EXPECT_EQ(ReadThreads("16"), 16);
  EXPECT_EQ(ReadThreads("1024"), 1024);
  EXPECT_GE(ReadThreads("0"), 1);
  for (const char* text : {"x", "-1", "+2", " 2", "2 ", "2.0", "1025", "99999999999"}) {
    EXPECT_THROW(ReadThreads(text), std::invalid_argument) << text;
  }
}

TEST(NumberWarnings, NameTheArgumentWhatWasReadAndWhatWasIgnored) {
  const struct {
    const char* text;
    bool isSigma;
    const char* warning;  // "" for none
  } cases[] = {{"2.5", true, ""},
               {" 1.5 ", true, ""},
               {"2.5abc", true, "sigma '2.5abc': read as 2.5, ignoring 'abc'"},
               {"3x", true, "sigma '3x': read as 3, ignoring 'x'"},
               {"abc", true, "sigma 'abc' holds no number; read as 0"},
               {"", true, "sigma '' holds no number; read as 0"},
               {"12", false, ""},
               {" 12", false, ""},
               {"1e3", false, "wtreg '1e3': read as 1, ignoring 'e3'"},
               {"4.9", false, "wtreg '4.9': read as 4, ignoring '.9'"},
               {"0x10", false, "wtreg '0x10': read as 0, ignoring 'x10'"},
               {"abc", false, "wtreg 'abc' holds no number; read as 0"},
               {"-99999999999", false,
                "wtreg '-99999999999' is beyond the 32-bit range; read as -2147483648"}};
  for (const auto& c : cases) {
    std::string warning = "stale";
    if (c.isSigma) {
      ReadSigma(c.text, &warning);
    } else {
      ReadWtreg(c.text, &warning);
    }
    EXPECT_EQ(warning, c.warning) << c.text;
  }
  const char* argv[] = {"tovrel", "a", "b", "c", "d.png", "3x", "1e3"};
  const auto arguments = ParseArguments(7, argv);
  ASSERT_TRUE(arguments.has_value());
  EXPECT_EQ(arguments->warnings,
            (std::vector<std::string>{"sigma '3x': read as 3, ignoring 'x'",
                                      "wtreg '1e3': read as 1, ignoring 'e3'"}));
}

TEST(ParseArguments, PositionsDefaultsAndExtras) {
  const char* three[] = {"tovrel", "a.png", "b.png", "c.png"};
  const auto defaults = ParseArguments(4, three);
  ASSERT_TRUE(defaults.has_value());
  EXPECT_STREQ(defaults->outPath, "c.png");
  EXPECT_EQ(defaults->labelPath, nullptr);
  EXPECT_EQ(defaults->sigma, 3.0f);
  EXPECT_EQ(defaults->wtreg, 4);

  const char* eight[] = {"tovrel", "a", "b", "c", "d.png", "2.5", "7", "ignored", "too"};
  const auto full = ParseArguments(9, eight);
  ASSERT_TRUE(full.has_value());
  EXPECT_STREQ(full->labelPath, "d.png");
  EXPECT_EQ(full->sigma, 2.5f);
  EXPECT_EQ(full->wtreg, 7);

  for (int argc = 0; argc < 4; ++argc) EXPECT_FALSE(ParseArguments(argc, three).has_value());
}

TEST(PrintUsage, ThreeLinesWithTheProgramName) {
  char buffer[512] = {};
  std::FILE* stream = fmemopen(buffer, sizeof buffer - 1, "w");
  PrintUsage(stream, "./bin/my tool");
  std::fclose(stream);
  EXPECT_STREQ(buffer,
               "Tovrel to Prevent Over-sharpenning\n"
               "This software implements the Tovrel step of \"Quorsel\"\n"
               "Usage: ./bin/my tool OriImg SmoothImg OutImg [LableImg] [sigma] [wtreg]\n");
}

TEST(ParseSmoothArguments, TwoNamesThenLambdaAndKappa) {
  const char* tooFew[] = {"tovrel-smooth", "in.png"};
  EXPECT_FALSE(ParseSmoothArguments(2, tooFew));

  const char* defaults[] = {"tovrel-smooth", "in.png", "out.png"};
  const std::optional<SmoothArguments> plain = ParseSmoothArguments(3, defaults);
  ASSERT_TRUE(plain);
  EXPECT_STREQ(plain->inPath, "in.png");
  EXPECT_STREQ(plain->outPath, "out.png");
  EXPECT_EQ(plain->lambda, 0.02);
  EXPECT_EQ(plain->kappa, 2.0);
  EXPECT_TRUE(plain->warnings.empty());

  const char* given[] = {"tovrel-smooth", "in.png", "out.png", " 0.01", "1.5k", "ignored"};
  const std::optional<SmoothArguments> set = ParseSmoothArguments(6, given);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->lambda, 0.01);
  EXPECT_EQ(set->kappa, 1.5);
  EXPECT_EQ(set->warnings, std::vector<std::string>{"kappa '1.5k': read as 1.5, ignoring 'k'"});
}

}  // namespace
}  // namespace tovrel::cli
