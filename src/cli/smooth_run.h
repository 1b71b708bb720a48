// One smoothing run on files: the checks before any work, reading the photo, the smoothing and the
// result written in place. tovrel-smooth and the Python package's file runs (which tovrel-batch
// --smooth makes) share it, so that both check, warn and refuse alike.
#pragma once

#include <functional>
#include <string>

#include "arguments.h"
#include "image_files.h"
#include "l0_smooth.h"

namespace tovrel::cli {

// What a caller adds to a run; every member may be left empty.
struct SmoothHooks {
  WarningSink warn = PrintWarning;
  tovrel::L0Progress progress;
  std::function<void()> writing;  // called once the result is computed, before it is written
};

// Smooths the photo `arguments` names into its OUT. Throws what tovrel-smooth reports (Report of
// run.h with program "tovrel-smooth" gives its lines); then every existing file is as it was.
void RunSmooth(const SmoothArguments& arguments, const SmoothHooks& hooks);

}  // namespace tovrel::cli
