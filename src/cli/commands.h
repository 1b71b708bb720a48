// The two command lines, tovrel and tovrel-smooth, whole: what each program's main() runs, and what
// tests run in a child process to see a command end as a user sees it.
#pragma once

namespace tovrel::cli {

// tovrel OriImg SmoothImg OutImg [LableImg] [sigma] [wtreg]: gives the exit status.
int TovrelCommand(int argc, char** argv);

// tovrel-smooth IN OUT [lambda] [kappa]: gives the exit status.
int TovrelSmoothCommand(int argc, char** argv);

}  // namespace tovrel::cli
