// Runs one piece of work on several threads at once: the caller's thread and threads started for
// the call, joined before it returns.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace tovrel {

// Calls work(w) for w = 0 .. workers - 1, work(0) on the caller's thread and each other on a
// thread of its own. The threads started take no signals: those stay with the caller's thread,
// whose handlers may rely on running there alone. The first exception any call throws is
// rethrown once all have finished.
template <class Work>
void RunOnWorkers(std::size_t workers, const Work& work) {
  std::vector<std::exception_ptr> failures(workers);
  const auto guarded = [&](std::size_t w) {
    try {
      work(w);
    } catch (...) {
      failures[w] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers > 0 ? workers - 1 : 0);
  {
    sigset_t all;
    sigset_t callers;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &callers);
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(guarded, w);
    pthread_sigmask(SIG_SETMASK, &callers, nullptr);
  }
  if (workers > 0) guarded(0);
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace tovrel
