// Every tuning number of the swap optimiser's move solver, in one place, so that tests and
// benchmarks can set them. The defaults were set by solving the moves of real camera
// photographs (1 and 4 megapixels) and of the small sample photos with each method (move_bench
// survey); move_policy.h tells how the policy's rules use them. No setting changes a move's
// labels, only how they are found and the memory used to find them.
//
// Not settings, and left constexpr where they are: the prefetch lookaheads of the searches and
// discharges (kSearchLookahead, kGrowLookahead, kDischargeLookahead), which index queues at
// compile-time offsets in the innermost loops; the bit layouts of the per-site states and of
// the kept flows (one signed byte per arc pair); and the label site lists' spare room, which
// WorkingBytesPerSite states.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovrel {

struct SolverSettings {
  // --- Which method a move gets (PlanMove).
  // source >= 3 x sink: flow to neighbours, sweeps and a pull settle most such moves first.
  double nearbyRatio = 3;
  // source >= 5 x sink: push-relabel, whose global relabels find the little flow that can move.
  double surplusRatio = 5;
  // Sides within 1.5 x of each other on grids under boundedTreeSites: push-relabel, as flow
  // crosses long distances there and whole-excess pushes win.
  double balancedRatio = 1.5;
  // From this grid size the trees get a work budget, their steps costing more out of cache.
  int64_t boundedTreeSites = int64_t{1} << 19;
  // On those grids sink >= 2 x source goes to push-relabel: its few excess sites find sink
  // capacity within a few global relabels, where the trees grow over the large sink side.
  double sinkSurplusRatio = 2;
  // The trees' budget per move site,
  int64_t treeWorkPerSite = 4;
  // three times as much while the last budgeted trees finished, on grids under trustedTreeSites:
  // some photos' moves finish at 4 to 12 units per site, others' need 15 to 55, in runs.
  int64_t trustedTreeWorkPerSite = 12;
  int64_t trustedTreeSites = int64_t{1} << 21;
  // From this grid size push-relabel hands a move over to pseudoflow after preflowRelabels
  // global relabels (0: pseudoflow alone), well ahead there where flow crosses long distances.
  int64_t handoverSites = int64_t{1} << 20;
  int64_t preflowRelabels = 6;

  // --- Push-relabel turned around (PushRelabelReversed), by the residual terminal totals.
  // sink x 4 < source: the excess that never reaches the sink is the smaller side's turned.
  double reverseRatio = 4;
  // sink x 2 < source on fewer sink sites too; on more, turning took real photographs' moves
  // 1.5 times as long.
  double fewerSitesReverseRatio = 2;

  // --- Push-relabel and pseudoflow.
  // A global relabel costs about this much of a method's own work per move site; each method
  // relabels globally after that much work.
  int64_t relabelWorkPerSite = 4;
  // Push-relabel relabels globally after this fraction of that once some label has emptied.
  int64_t gapWorkDivisor = 8;
  // Work units one relabel of a single site counts in push-relabel.
  int64_t relabelCost = 12;

  // --- Grid-size limits that change allocation (WorkingBytesPerSite follows them).
  // Grids this large find a move's sites by reading the labels, skipping blocks of sites that
  // hold neither label: a list of each label's sites costs 4 B per site, which a four-megapixel
  // run, held to 120 bytes per pixel for the whole process, cannot spare; the 2560x1600
  // photographs took 0 to 3% longer without the lists.
  int64_t listedSitesLimit = 4000000;
  // Grids this large never use search trees, and allocate nothing for them.
  int64_t searchTreeSitesLimit = int64_t{1} << 22;

  // --- Flows kept from one move of a pair to its next (kept_flows.h).
  // Bytes per grid site for them: 16 pairs' worth under two megapixels, 2 from there, where a
  // run is held to 120 bytes per pixel for the whole process (3 pairs gained nothing over 2 on
  // the 2560x1600 photographs; none cost them 5 to 18%).
  int64_t manyKeptFlowsSitesLimit = int64_t{1} << 21;
  std::size_t manyKeptFlowBytesPerSite = 32;
  std::size_t fewKeptFlowBytesPerSite = 4;
  // Priority per move made before, added to the logarithm of the work: on the real photographs
  // it kept 1.3 to 1.4 times the gain of work alone on two of five, and as much on the others.
  double keptFlowRecency = 0.05;

  // --- Flow settled nearby before a max-flow method (nearby_flow.h).
  // Sweeps stop after this many,
  int maxSweeps = 8;
  // or once fewer than one site in this many has sink capacity left,
  int64_t fewNeedsRatio = 512;
  // or once a sweep removes less than this fraction (1 / n) of the sites with sink capacity.
  int64_t sweepGainDivisor = 4;
  // The pull after them makes at most one push or relabel per nearbyBudgetDivisor move sites
  // and follows at most one site in nearbyWorkDivisor, each plus nearbyFloor for small moves.
  int32_t nearbyBudgetDivisor = 2;
  int32_t nearbyWorkDivisor = 8;
  int32_t nearbyFloor = 1024;
  // Heights the pull climbs to at most (under 256: they are bytes); excess further is left.
  int nearbyHeights = 16;

  // --- Several threads.
  // Only grids this large use threads. On the 1 MP photographs (1.02 M sites) threads on moves
  // from 2^18 sites took 12 to 16% off five of nine and added 4 to 15% to the other four, the
  // passes alone gaining nothing (0 to 6% slower): those grids run as on one thread.
  int64_t threadedGridSites = int64_t{1} << 21;
  // On those grids, moves with this many sites are built and swept by all the threads, each its
  // own sites,
  int32_t threadedPassSites = int32_t{1} << 18;
  // and have their flow found in bands (banded_flow.h); smaller ones go to the method whole, as
  // shifting bands costs a few passes over the move. From 4 MP, 2^18 for both against 2^20 took
  // 4 to 13% off six of nine photographs' runs on two threads and added 2 to 4% to two; lowering
  // only one of the two gained nothing.
  int32_t bandLeastSites = int32_t{1} << 18;
  // A move whose flow its bands leave short of maximal goes on by push-relabel, handing over to
  // pseudoflow after this many global relabels: the flow left crosses between the bands, far,
  // where search trees spend their budget for little. Against the policy's plan for the whole
  // move (trees on many such moves), two threads' whole runs took 20% off large_real_kite, 7%
  // off eveningglow and 4% off colorfulcups; 0, 1, 3 and 6 relabels did no better.
  int64_t bandFinishRelabels = 2;
  // The search trees' budget per site in a band (treeWorkPerSite for the bands' solvers): flow
  // that would cross the closed edges is left for later, the trees growing over the band for
  // it meanwhile. 2 against 4 took 10% off large_real_kite and 4% off life on two threads and
  // changed eveningglow and colorfulcups by 2% or less; 1 added 7% to colorfulcups.
  int64_t bandTreeWorkPerSite = 2;
  // Bands per thread: on the 4 and 6 MP photographs 2 beat 1 and 4 by 5 to 10% on two threads
  // (bands joined pairwise then); with the shifted round below, 1 and 3 did no better.
  int bandsPerThread = 2;
  // Rounds after the bands, each on bands shifted by half a band from the round before, before
  // the finish. One, in place of joining neighbouring bands pairwise into two halves, took 2 to
  // 18% off all nine 4 to 12 MP photographs on two threads (sunset 12 to 18%, life and picos 6
  // to 11%); two and three rounds cost more than they took off the finish.
  int shiftedBandRounds = 1;
  // Threads a labelling uses at most, whatever it is given. Each band thread has a solver of its
  // own, whose arrays (9 to 17 bytes per pixel) are filled when the run starts, and each pass
  // starts its threads anew: beyond 4 threads the 4 to 12 MP photographs gained 0 to 10% with 15
  // band solvers, and lost 10% to passes on 15 threads with 4 band solvers (large_real_friends
  // 28.7 s on 4 threads, 31.9 s on 15).
  int mostThreads = 4;
};

}  // namespace tovrel
