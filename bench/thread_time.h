// Processor time of the calling thread, for the benchmarks. The tool runs on one thread, so on a
// quiet machine this is its wall-clock time; on a busy one it leaves out the time the thread
// waits for a core.
#pragma once

#include <ctime>

inline double ThreadMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}
