// What a file stores that the image reader drops without a word: samples beyond those it
// returns (the alpha of a grey-and-alpha TIFF) and the orientation a viewer applies for display.
#pragma once

#include <string>

namespace tovrel::cli {

struct StoredLayout {
  int samplesPerPixel = 0;  // as a TIFF stores it; 0 when the file does not say
  int extraSamples = 0;     // samples beyond the colour ones (alpha), as a TIFF stores them
  int orientation = 1;      // EXIF or TIFF orientation, 1 (as stored) when there is none
};

// Reads the layout from a TIFF's first directory, a JPEG's EXIF block or a PNG's eXIf chunk.
// Other files, and files too damaged to tell, give the defaults.
StoredLayout ReadStoredLayout(const std::string& path);

}  // namespace tovrel::cli
