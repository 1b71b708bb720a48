// tovrel: OriImg SmoothImg OutImg [LableImg] [sigma] [wtreg]
// Reads the original and the smoothed image, softens the smoothed image's over-sharp edges and
// writes the result, plus a grey map of the chosen blur levels when LableImg is given.
#include "commands.h"

int main(int argc, char** argv) { return tovrel::cli::TovrelCommand(argc, argv); }
