// tovrel-smooth: IN OUT [lambda] [kappa]
// Smooths a photo by L0 gradient minimisation and writes the result, the SmoothImg that tovrel
// takes beside the photo. Reads, checks and writes files as tovrel does.
#include "commands.h"

int main(int argc, char** argv) { return tovrel::cli::TovrelSmoothCommand(argc, argv); }
