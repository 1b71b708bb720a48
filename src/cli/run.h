// One run of the tool on files: the checks before any work, reading the pair, the routine, and
// the results written together. The command line and the Python package's file runs (which
// tovrel-batch makes) share it, so that both check, warn and refuse alike.
#pragma once

#include <tovrel/tovrel.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "arguments.h"
#include "image_files.h"

namespace tovrel::cli {

// A small file written in the same step as the results, after them: a record of the run, for
// instance. `text` gets the results' encoded bytes (OutImg, then LableImg) and gives the content.
struct RecordFile {
  std::string path;  // none when empty
  std::function<std::string(const std::vector<std::vector<uchar>>& results)> text;
};

// What a caller adds to a run; every member may be left empty.
struct RunHooks {
  WarningSink warn = PrintWarning;
  tovrel::ProgressCallback progress;
  std::function<void()> writing;  // called once the results are computed, before they are written
  RecordFile record;
};

// Runs the tool on the files `arguments` names. Throws what the command line reports (see Report);
// then every existing file is as it was.
void RunTool(const Arguments& arguments, const RunHooks& hooks);

// The lines the command line prints for a failure of RunTool (or, with program "tovrel-smooth", of
// RunSmooth), "tovrel: " included where the tool puts it: the sentence naming the file or value,
// then any report it names them for.
std::vector<std::string> Report(const std::exception_ptr& failure,
                                const std::string& program = "tovrel");

}  // namespace tovrel::cli
