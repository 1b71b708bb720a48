// The row transforms' model against the clock: for each length given (or a table of awkward and
// efficient ones), the way RowTransform picks, the model's price and the measured time per
// element of a row, and the image step's time per pixel on a plane of 256 rows of that length.
// Never run as a test.
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <vector>

#include "image_step.h"
#include "row_transform.h"
#include "thread_time.h"

namespace {

const char* Name(std::optional<tovrel::RowTransform::Method> method) {
  using Method = tovrel::RowTransform::Method;
  if (!method) return "opencv";
  switch (*method) {
    case Method::kMixedRadix:
      return "mixed";
    case Method::kPrimeFactor:
      return "split";
    case Method::kRader:
      return "rader";
    case Method::kChirp:
      return "chirp";
  }
  return "?";
}

// Milliseconds per call of `run`, the least of five rounds of enough calls to take 50 ms.
template <class Run>
double Milliseconds(const Run& run) {
  int calls = 1;
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    double spent = 0.0;
    do {
      const double start = ThreadMilliseconds();
      for (int c = 0; c < calls; ++c) run();
      spent = ThreadMilliseconds() - start;
      if (spent < 50.0) calls *= 2;
    } while (spent < 50.0);
    best = std::min(best, spent / calls);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> lengths;
  for (int a = 1; a < argc; ++a) lengths.push_back(std::atoi(argv[a]));
  if (lengths.empty()) {
    lengths = {791,  816,  866,  894,  1001, 1009, 1118, 1155, 1226, 1265,
               1999, 2003, 2048, 2056, 2848, 3072, 3088, 4096, 4272};
  }
  std::printf("%6s %7s %7s %8s %7s %9s\n", "length", "method", "model", "ns/elem", "image",
              "ns/px");
  for (const int n : lengths) {
    const tovrel::RowTransform transform(n);
    std::vector<double> block(static_cast<std::size_t>(n) * tovrel::RowTransform::kElement, 0.5);
    tovrel::RowTransform::Scratch scratch;
    const double transformMs = Milliseconds([&] { transform.Apply(block.data(), scratch); });
    const tovrel::ImageStep step(256, n);
    cv::Mat plane(256, n, CV_64F);
    cv::randu(plane, 0.0, 1.0);
    const double stepMs = Milliseconds([&] { step.Solve(plane, 2.0); });
    std::printf("%6d %7s %7.2f %8.2f %7s %9.2f\n", n, Name(transform.method()),
                tovrel::RowTransform::Cost(n),
                transformMs * 1e6 / (n * tovrel::RowTransform::kLanes), Name(step.RowMethod()),
                stepMs * 1e6 / (256.0 * n));
  }
}
