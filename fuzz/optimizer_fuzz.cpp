// Fuzzes the swap optimiser on small grids. Every problem runs three times:
//   - Swap() with the default max-flow,
//   - Swap() with the reference max-flow,
//   - the documented cycle loop made of single SwapMove() calls, solved by pseudoflow alone
//     and each checked against the documented move: sites outside the move keep their labels,
//     the energy never rises, a move is refused exactly when the documented checks say so, with
//     their message and no label changed, and, for moves of at most kBruteForceSites sites, the
//     result is the unique cheapest alpha/beta assignment with the fewest beta sites, found by
//     trying them all.
// The three must agree on labels, energy, cycles, solved moves and the GCException message, if
// any; the energy must be the documented sum, recomputed here.
//
// Input layout (bytes past the end read as zero):
//   0      width  = 1 + b % 6
//   1      height = 1 + b % 6
//   2      labels = 1 when b % 32 == 31 (refused), else 2 + b % 5
//   3      flags: bits 0-1 data mode, bits 2-3 smooth mode, bits 4-5 cycle limit 1 + v % 3,
//          bit 6 start from the labels that follow (b % labels, one byte per site)
//   then the data costs, site by site, label by label:
//          mode 0: 3 * b (one byte); mode 1: u16 % 766; mode 2: a selector byte, 0..223 gives
//          0..765, 224.. an extreme value (see Extreme); mode 3: any int32 (four bytes)
//   then the smooth table:
//          mode 0: w * (a - b)^2 from BuildSmoothCosts, as the tool builds it, with w from a
//                  selector byte: 0..199 gives -3..26, 200.. a large, edge or negative weight;
//          mode 1: every entry a signed byte;
//          mode 2: a scale byte, then every entry a signed byte times the scale;
//          mode 3: every entry from a selector byte: 0..223 gives -16..47, 224.. an extreme
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "byte_reader.h"
#include "ordered_search_tree_maxflow.h"
#include "phases.h"
#include "reference_maxflow.h"
#include "swap_optimizer.h"
#include "tuned_handover.h"

namespace tovrel::fuzz {
namespace {

constexpr int32_t kMaxSide = 6;
constexpr int32_t kMaxLabels = 6;
constexpr size_t kBruteForceSites = 12;

struct Problem {
  int32_t width = 1;
  int32_t height = 1;
  int32_t labels = 2;
  int cycles = 1;
  std::vector<int32_t> initial;  // empty: every site starts at label 0
  std::unique_ptr<int32_t[]> data;
  std::unique_ptr<int32_t[]> smooth;

  int32_t Sites() const { return width * height; }
  int64_t D(int32_t s, int32_t l) const {
    return data[static_cast<size_t>(s) * static_cast<size_t>(labels) + static_cast<size_t>(l)];
  }
  int64_t V(int32_t a, int32_t b) const {
    return smooth[static_cast<size_t>(a) * static_cast<size_t>(labels) + static_cast<size_t>(b)];
  }
};

int32_t Extreme(ByteReader& in, uint8_t selector) {
  static constexpr int32_t kExtremes[] = {
      std::numeric_limits<int32_t>::min(),
      std::numeric_limits<int32_t>::min() + 1,
      std::numeric_limits<int32_t>::max(),
      std::numeric_limits<int32_t>::max() - 1,
      -1,
      -765,
      1 << 30,
      -(1 << 30),
      GCO_MAX_ENERGYTERM,
      GCO_MAX_ENERGYTERM + 1,
      -GCO_MAX_ENERGYTERM - 1,
      1 << 24,
      1000000000,
      -1000000000,
  };
  constexpr size_t kCount = sizeof kExtremes / sizeof kExtremes[0];
  const auto index = static_cast<size_t>(selector % 32);
  return index < kCount ? kExtremes[index] : in.I32();
}

int32_t SmoothWeight(ByteReader& in) {
  const uint8_t b = in.Byte();
  if (b < 200) return b % 30 - 3;
  // Weights around the optimiser's bound for up to six labels ((n - 1)^2 <= 25), and beyond.
  static constexpr int32_t kWeights[] = {
      std::numeric_limits<int32_t>::min(),
      std::numeric_limits<int32_t>::max(),
      -1,
      GCO_MAX_ENERGYTERM,
      GCO_MAX_ENERGYTERM + 1,
      GCO_MAX_ENERGYTERM / 4,
      GCO_MAX_ENERGYTERM / 4 + 1,
      GCO_MAX_ENERGYTERM / 9 + 1,
      GCO_MAX_ENERGYTERM / 16,
      GCO_MAX_ENERGYTERM / 16 + 1,
      GCO_MAX_ENERGYTERM / 25,
      GCO_MAX_ENERGYTERM / 25 + 1,
      -GCO_MAX_ENERGYTERM,
      1 << 30,
  };
  constexpr size_t kCount = sizeof kWeights / sizeof kWeights[0];
  const auto index = static_cast<size_t>(b - 200);
  return index < kCount ? kWeights[index] : in.I32();
}

int32_t Scaled(int8_t entry, int64_t scale) {
  const int64_t value = entry * scale;
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

Problem Decode(const uint8_t* bytes, size_t size) {
  ByteReader in(bytes, size);
  Problem p;
  p.width = 1 + in.Byte() % kMaxSide;
  p.height = 1 + in.Byte() % kMaxSide;
  const uint8_t labelByte = in.Byte();
  p.labels = labelByte % 32 == 31 ? 1 : 2 + labelByte % (kMaxLabels - 1);
  const uint8_t flags = in.Byte();
  const int dataMode = flags & 3;
  const int smoothMode = (flags >> 2) & 3;
  p.cycles = 1 + ((flags >> 4) & 3) % 3;
  const auto sites = static_cast<size_t>(p.Sites());
  const auto n = static_cast<size_t>(p.labels);
  if (flags & 0x40) {
    p.initial.resize(sites);
    for (auto& l : p.initial) l = in.Byte() % p.labels;
  }

  p.data = std::make_unique<int32_t[]>(sites * n);
  for (size_t i = 0; i < sites * n; ++i) {
    int32_t cost = 0;
    switch (dataMode) {
      case 0:
        cost = 3 * in.Byte();
        break;
      case 1:
        cost = in.U16() % 766;
        break;
      case 2: {
        const uint8_t b = in.Byte();
        cost = b < 224 ? b * 765 / 223 : Extreme(in, b);
        break;
      }
      default:
        cost = in.I32();
        break;
    }
    p.data[i] = cost;
  }

  if (smoothMode == 0) {
    p.smooth = BuildSmoothCosts(p.labels, SmoothWeight(in));
    return p;
  }
  static constexpr int64_t kScales[] = {1,
                                        1000,
                                        100000,
                                        GCO_MAX_ENERGYTERM / 127,
                                        GCO_MAX_ENERGYTERM / 8,
                                        1 << 24,
                                        std::numeric_limits<int32_t>::max() / 127,
                                        std::numeric_limits<int32_t>::max()};
  const int64_t scale = smoothMode == 2 ? kScales[in.Byte() % 8] : 1;
  p.smooth = std::make_unique<int32_t[]>(n * n);
  for (size_t i = 0; i < n * n; ++i) {
    const uint8_t b = in.Byte();
    if (smoothMode == 3) {
      p.smooth[i] = b < 224 ? b % 64 - 16 : Extreme(in, b);
    } else {
      p.smooth[i] = Scaled(static_cast<int8_t>(b), scale);
    }
  }
  return p;
}

// The documented energy, summed independently of the optimiser.
int64_t EnergyOf(const Problem& p, const std::vector<int32_t>& f) {
  int64_t energy = 0;
  for (int32_t y = 0; y < p.height; ++y) {
    for (int32_t x = 0; x < p.width; ++x) {
      const int32_t s = x + y * p.width;
      const int32_t l = f[static_cast<size_t>(s)];
      energy += p.D(s, l);
      if (x + 1 < p.width) energy += p.V(l, f[static_cast<size_t>(s + 1)]);
      if (y + 1 < p.height) energy += p.V(l, f[static_cast<size_t>(s + p.width)]);
    }
  }
  return energy;
}

std::vector<int32_t> LabelsOf(const GCoptimization& gc) {
  std::vector<int32_t> f(static_cast<size_t>(gc.SiteCount()));
  for (int32_t s = 0; s < gc.SiteCount(); ++s) f[static_cast<size_t>(s)] = gc.Label(s);
  return f;
}

// Energy change when site s of f moves from label `from` to label `to`.
int64_t FlipDelta(const Problem& p, const std::vector<int32_t>& f, int32_t s, int32_t from,
                  int32_t to) {
  int64_t delta = p.D(s, to) - p.D(s, from);
  const int32_t x = s % p.width;
  const int32_t y = s / p.width;
  const auto lower = [&](int32_t t) {  // neighbour t comes first in the pair
    const int32_t l = f[static_cast<size_t>(t)];
    delta += p.V(l, to) - p.V(l, from);
  };
  const auto higher = [&](int32_t t) {
    const int32_t l = f[static_cast<size_t>(t)];
    delta += p.V(to, l) - p.V(from, l);
  };
  if (x > 0) lower(s - 1);
  if (y > 0) lower(s - p.width);
  if (x + 1 < p.width) higher(s + 1);
  if (y + 1 < p.height) higher(s + p.width);
  return delta;
}

// The labelling a move (alpha, beta) must produce from f, by trying every assignment of the move
// sites in Gray-code order.
std::vector<int32_t> BestSwap(const Problem& p, std::vector<int32_t> f,
                              const std::vector<int32_t>& move, int32_t alpha, int32_t beta) {
  for (const int32_t s : move) f[static_cast<size_t>(s)] = alpha;
  int64_t energy = EnergyOf(p, f);
  int betas = 0;
  int64_t bestEnergy = energy;
  int bestBetas = 0;
  uint32_t bestMask = 0;
  bool tied = false;
  uint32_t mask = 0;
  const uint32_t end = uint32_t{1} << move.size();
  for (uint32_t i = 1; i < end; ++i) {
    const auto bit = static_cast<size_t>(__builtin_ctz(i));
    const int32_t s = move[bit];
    const int32_t from = f[static_cast<size_t>(s)];
    const int32_t to = from == alpha ? beta : alpha;
    energy += FlipDelta(p, f, s, from, to);
    f[static_cast<size_t>(s)] = to;
    mask ^= uint32_t{1} << bit;
    betas += to == beta ? 1 : -1;
    if (energy < bestEnergy || (energy == bestEnergy && betas < bestBetas)) {
      bestEnergy = energy;
      bestBetas = betas;
      bestMask = mask;
      tied = false;
    } else if (energy == bestEnergy && betas == bestBetas) {
      tied = true;
    }
  }
  if (tied) Finding("two cheapest swaps with the same number of beta sites");
  for (size_t i = 0; i < move.size(); ++i) {
    f[static_cast<size_t>(move[i])] = (bestMask >> i) & 1 ? beta : alpha;
  }
  return f;
}

// The GCException message the move (alpha, beta) from f must throw, or nullptr: the documented
// checks of every neighbour pair in order of its lower site (right neighbour before the one
// below), then the flow capacity limit, which only a pair of move sites can meet.
const char* ExpectedRefusal(const Problem& p, const std::vector<int32_t>& f, int32_t alpha,
                            int32_t beta) {
  static constexpr const char* kTooLarge =
      "Smooth cost term was larger than GCO_MAX_ENERGYTERM; danger of integer overflow.";
  static constexpr const char* kNonSubmodular =
      "Non-submodular expansion term detected; smooth costs must be a metric for expansion";
  static constexpr const char* kFarApart = "Smooth costs too far apart for 32-bit flow capacities";
  const auto large = [](int64_t v) { return v > GCO_MAX_ENERGYTERM; };
  const auto inMove = [&](int32_t s) {
    const int32_t l = f[static_cast<size_t>(s)];
    return l == alpha || l == beta;
  };
  const int64_t a = p.V(alpha, alpha), b = p.V(alpha, beta), c = p.V(beta, alpha);
  const int64_t d = p.V(beta, beta);
  bool movePair = false;
  const auto check = [&](int32_t s, int32_t t) -> const char* {
    if (inMove(s) && inMove(t)) {
      movePair = true;
      if (large(a) || large(b) || large(c) || large(d)) return kTooLarge;
      if (a + d > b + c) return kNonSubmodular;
    } else if (inMove(s)) {
      const int32_t l = f[static_cast<size_t>(t)];
      if (large(p.V(alpha, l)) || large(p.V(beta, l))) return kTooLarge;
    } else if (inMove(t)) {
      const int32_t l = f[static_cast<size_t>(s)];
      if (large(p.V(l, alpha)) || large(p.V(l, beta))) return kTooLarge;
    }
    return nullptr;
  };
  for (int32_t y = 0; y < p.height; ++y) {
    for (int32_t x = 0; x < p.width; ++x) {
      const int32_t s = x + y * p.width;
      const char* refusal = nullptr;
      if (x + 1 < p.width && (refusal = check(s, s + 1)) != nullptr) return refusal;
      if (y + 1 < p.height && (refusal = check(s, s + p.width)) != nullptr) return refusal;
    }
  }
  if (movePair && b + c - a - d > std::numeric_limits<int32_t>::max()) return kFarApart;
  return nullptr;
}

void CheckedMove(GCoptimization& gc, const Problem& p, int32_t alpha, int32_t beta,
                 int64_t& moves) {
  const std::vector<int32_t> before = LabelsOf(gc);
  std::vector<int32_t> move;
  for (int32_t s = 0; s < p.Sites(); ++s) {
    const int32_t l = before[static_cast<size_t>(s)];
    if (l == alpha || l == beta) move.push_back(s);
  }
  const char* refusal = ExpectedRefusal(p, before, alpha, beta);
  try {
    gc.SwapMove(alpha, beta);
  } catch (const GCException& e) {
    if (refusal == nullptr || std::strcmp(e.message, refusal) != 0) {
      Finding("a move threw other than documented");
    }
    if (LabelsOf(gc) != before) Finding("a refused move changed labels");
    throw;
  }
  if (refusal != nullptr) Finding("a move that must be refused went ahead");
  const std::vector<int32_t> after = LabelsOf(gc);
  if (!move.empty()) ++moves;
  for (int32_t s = 0; s < p.Sites(); ++s) {
    const int32_t l = after[static_cast<size_t>(s)];
    const bool inMove = std::binary_search(move.begin(), move.end(), s);
    if (inMove ? l != alpha && l != beta : l != before[static_cast<size_t>(s)]) {
      Finding("a move changed a label it must not");
    }
  }
  if (EnergyOf(p, after) > EnergyOf(p, before)) Finding("a move raised the energy");
  if (move.size() <= kBruteForceSites && after != BestSwap(p, before, move, alpha, beta)) {
    Finding("a move missed the cheapest swap with the fewest beta sites");
  }
}

struct Outcome {
  const char* error = nullptr;  // GCException message, if one was thrown
  bool constructed = false;
  std::vector<int32_t> labels;
  int64_t energy = 0;
  int cycles = 0;
  int64_t moves = 0;
};

bool SameOutcome(const Outcome& a, const Outcome& b) {
  if ((a.error == nullptr) != (b.error == nullptr)) return false;
  if (a.error != nullptr && std::strcmp(a.error, b.error) != 0) return false;
  return a.constructed == b.constructed && a.labels == b.labels && a.energy == b.energy &&
         a.cycles == b.cycles && a.moves == b.moves;
}

enum class Driver { kFast, kReference, kChecked, kSearchTrees };

Outcome Run(const Problem& p, Driver driver) {
  Outcome out;
  std::unique_ptr<GCoptimizationGridGraph> gc;
  try {
    gc = std::make_unique<GCoptimizationGridGraph>(p.width, p.height, p.labels);
  } catch (const GCException& e) {
    out.error = e.message;
    return out;
  }
  out.constructed = true;
  if (driver == Driver::kReference) gc->SetMoveSolver(std::make_unique<ReferenceMaxflow>());
  // The default hands a move to pseudoflow only after several global relabels, which grids this
  // small rarely need; the checked moves use pseudoflow from the start.
  if (driver == Driver::kChecked) gc->SetMoveSolver(std::make_unique<TunedHandover>(0));
  // The default runs search trees only on some moves; here they solve every one.
  if (driver == Driver::kSearchTrees) {
    gc->SetMoveSolver(std::make_unique<OrderedSearchTreeMaxflow>());
  }
  gc->SetDataCosts(p.data.get());
  gc->SetSmoothCosts(p.smooth.get());
  for (size_t s = 0; s < p.initial.size(); ++s) {
    gc->SetLabel(static_cast<int32_t>(s), p.initial[s]);
  }
  const int64_t start = EnergyOf(p, LabelsOf(*gc));
  if (gc->Energy() != start) Finding("Energy() differs from the documented sum at the start");

  try {
    if (driver != Driver::kChecked) {
      out.energy = gc->Swap(p.cycles);
    } else {
      int64_t previous = start;
      while (true) {
        for (int32_t alpha = 0; alpha + 1 < p.labels; ++alpha) {
          for (int32_t beta = p.labels - 1; beta > alpha; --beta) {
            CheckedMove(*gc, p, alpha, beta, out.moves);
          }
        }
        ++out.cycles;
        out.energy = EnergyOf(p, LabelsOf(*gc));
        if (out.energy >= previous || out.cycles >= p.cycles) break;
        previous = out.energy;
      }
    }
  } catch (const GCException& e) {
    out.error = e.message;
    out.energy = 0;
  }
  if (driver != Driver::kChecked) {
    out.cycles = gc->CyclesRun();
    out.moves = gc->MovesSolved();
  }
  out.labels = LabelsOf(*gc);
  if (out.error == nullptr) {
    if (out.energy != EnergyOf(p, out.labels)) Finding("Swap returned the wrong energy");
    if (out.energy != gc->Energy()) Finding("Energy() differs from the documented sum");
    if (out.energy > start) Finding("Swap raised the energy");
  }
  return out;
}

}  // namespace
}  // namespace tovrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tovrel::fuzz::Driver;
  const tovrel::fuzz::Problem problem = tovrel::fuzz::Decode(data, size);
  const auto fast = tovrel::fuzz::Run(problem, Driver::kFast);
  const auto reference = tovrel::fuzz::Run(problem, Driver::kReference);
  if (!tovrel::fuzz::SameOutcome(fast, reference)) {
    tovrel::fuzz::Finding("grid and reference max-flow disagree");
  }
  const auto checked = tovrel::fuzz::Run(problem, Driver::kChecked);
  if (!tovrel::fuzz::SameOutcome(fast, checked)) {
    tovrel::fuzz::Finding("Swap differs from the documented cycles of checked moves");
  }
  const auto trees = tovrel::fuzz::Run(problem, Driver::kSearchTrees);
  if (!tovrel::fuzz::SameOutcome(trees, reference)) {
    tovrel::fuzz::Finding("search trees and reference max-flow disagree");
  }
  return 0;
}
