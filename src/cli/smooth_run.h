// One smoothing run on files: the checks before any work, reading the photo, the smoothing and the
// result written in place. tovrel-smooth and the Python package's file runs (which tovrel-batch
// --smooth makes) share it, so that both check, warn and refuse alike.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "arguments.h"
#include "l0_smooth.h"

namespace tovrel::cli {

// What a caller adds to a run; every member may be left empty.
struct SmoothHooks {
  std::function<void(const std::string& warning)> warn;  // without the program's prefix
  tovrel::L0Progress progress;
  std::function<void()> writing;  // called once the result is computed, before it is written
};

// Smooths the photo `arguments` names into its OUT. Throws what tovrel-smooth reports (see
// SmoothReport); then every existing file is as it was.
void RunSmooth(const SmoothArguments& arguments, const SmoothHooks& hooks);

// The lines tovrel-smooth prints for a failure of RunSmooth, each message with `program`'s prefix
// ("tovrel-smooth: ..."), a report it names the file or value for on a line of its own.
std::vector<std::string> SmoothReport(const std::exception_ptr& failure,
                                      const std::string& program);

}  // namespace tovrel::cli
