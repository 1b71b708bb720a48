/*
 * Runs the image reading, checking and writing functions on small pictures and compares pixels,
 * folder entries and error texts with what is expected. A typical test writes a gradient from
 * Photo, or makes a damaged file by hand, calls the function and looks at what is left on disk.
 * Refusals are expected as ToolError with the argument's label and path in the text, except that a
 * path without a usable extension raises cv::Exception. Tests that touch the disk each make their
 * own TempDir, so they share no state and can run in any order.
 */
#include "image_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "output_files.h"

namespace tovrel::cli {
namespace {

// Owns a fresh folder for one test. The destructor removes it with its contents, also when an
// ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X's in place, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/tovrel-files-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() {
    // The overload taking an error code reports a failed removal there instead of throwing, and an
    // exception leaving a destructor would end the whole test run.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Joins plain text. An empty name gives the folder with a trailing slash, which the tests use
  // both for listing it and as a path that names a directory.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Rows come first, so the default picture is 41 wide and 36 high. Samples are written as uchar, so
// the type must have 8-bit depth.
cv::Mat Photo(int type, int rows = 36, int cols = 41) {
  // A smooth gradient, so that lossy formats stay close.
  cv::Mat image(rows, cols, type);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      for (int c = 0; c < image.channels(); ++c) {
        // At the default size the largest value is 2*40 + 2*35 + 30*2 = 210, so the cast never
        // wraps and the gradient has no sudden jump. Larger pictures can wrap, which is harmless
        // only where pixels are not compared.
        image.ptr<uchar>(y)[x * image.channels() + c] = static_cast<uchar>(2 * x + 2 * y + 30 * c);
      }
    }
  }
  return image;
}

// A file that cannot be opened gives an empty string, so comparing with known text also catches a
// file that has vanished.
std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(WriterExtension, LettersAndDigitsAfterTheLastDot) {
  // The last dot is sought in the whole path, folders included, and the letters and digits right
  // after it are taken as they are, capitals kept. In "dir.d/file" the slash ends the run and
  // leaves "d"; in "x.png~" the tilde does.
  const struct {
    const char* path;
    const char* extension;
  } cases[] = {{"out.png", "png"}, {"OUT.PNG", "PNG"},  {"a.b.jp2", "jp2"}, {"x.png~", "png"},
               {"noext", ""},      {"dir.d/file", "d"}, {"trailing.", ""},  {"a.tif.bak", "bak"}};
  for (const auto& c : cases) EXPECT_EQ(WriterExtension(c.path), c.extension) << c.path;
}

TEST(WriteImage, EveryListedExtensionReadsBackAsTheImage) {
  TempDir dir;
  const char* extensions[] = {"bmp", "dib", "jpeg", "jpg",  "jpe", "sr",  "ras", "pbm", "pgm",
                              "ppm", "pxm", "pnm",  "tiff", "tif", "png", "jp2", "PNG", "Tif"};
  for (int type : {CV_8UC1, CV_8UC3}) {
    const cv::Mat image = Photo(type);
    // Held as std::string so that the comparisons below look at the text and not at pointers.
    for (const std::string extension : extensions) {
      const std::string path = dir / ("image." + extension);
      WriteImage("OutImg", path, image);
      const cv::Mat back = cv::imread(path, cv::IMREAD_UNCHANGED);
      // Type and size are asserted first because cv::norm raises an error of its own when the two
      // images differ in either.
      ASSERT_EQ(back.type(), type) << extension;
      ASSERT_EQ(back.size(), image.size()) << extension;
      const bool lossy =
          extension == "jpeg" || extension == "jpg" || extension == "jpe" || extension == "jp2";
      // NORM_INF is the largest difference of any single sample. Lossless formats must match
      // exactly, while lossy ones may be up to 40 off.
      EXPECT_LE(cv::norm(back, image, cv::NORM_INF), lossy ? 40.0 : 0.0) << extension;
    }
  }
  EXPECT_EQ(Contents(dir / "image.PNG").substr(1, 3), "PNG");  // capitals select the PNG writer
}

TEST(WriteImage, RefusesWhatNoWriterTakes) {
  TempDir dir;
  // An unknown extension, no dot at all, and a dot with nothing after it.
  for (const char* name : {"image.xyz", "image", "image."}) {
    try {
      WriteImage("OutImg", dir / name, Photo(CV_8UC1));
      ADD_FAILURE() << name;
    } catch (const cv::Exception& error) {
      EXPECT_EQ(error.err, "could not find a writer for the specified extension");
      EXPECT_EQ(error.code, cv::Error::StsError);
    }
    // A refusal must also leave no file behind under the requested name.
    EXPECT_NE(access((dir / name).c_str(), F_OK), 0);
  }
}

TEST(WriteImage, FailureLeavesAnExistingFileAlone) {
  TempDir dir;
  const std::string path = dir / "kept.jp2";
  { std::ofstream(path) << "precious"; }
  // JPEG 2000 cannot hold an image under 32 pixels a side in this library.
  EXPECT_THROW(WriteImage("OutImg", path, Photo(CV_8UC3, 5, 7)), ToolError);
  EXPECT_EQ(Contents(path), "precious");

  // The extension is acceptable here but the parent folder does not exist, so the error is a
  // ToolError about the file.
  EXPECT_THROW(WriteImage("OutImg", dir / "missing/out.png", Photo(CV_8UC1)), ToolError);
  EXPECT_THROW(WriteImage("OutImg", dir.operator/(""), Photo(CV_8UC1)),
               cv::Exception);     // a directory name
  std::vector<std::string> names;  // no temporary left behind
  for (const auto& entry : std::filesystem::directory_iterator(dir / "")) {
    names.push_back(entry.path().filename().string());
  }
  // Comparing the whole listing shows that none of the three failed calls left an extra file.
  EXPECT_EQ(names, std::vector<std::string>{"kept.jp2"});
}

TEST(WriteImage, ReplacingKeepsTheFilesPermissions) {
  TempDir dir;
  const std::string path = dir / "shared.png";
  WriteImage("OutImg", path, Photo(CV_8UC1));
  // Under the common umask of 022 a new file gets 0644, and mkstemp creates 0600. Finding 0640
  // afterwards therefore means the mode was carried over from the old file.
  chmod(path.c_str(), 0640);
  WriteImage("OutImg", path, Photo(CV_8UC3));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // The first write was grey, so three channels prove that the second write really replaced the
  // content.
  EXPECT_EQ(cv::imread(path, cv::IMREAD_UNCHANGED).type(), CV_8UC3);
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives entries in no fixed order, so they are sorted to compare with a
  // literal list.
  std::sort(names.begin(), names.end());
  return names;
}

// A failure while the results move into place puts back every file already replaced or made.
TEST(ResultFiles, AFailedMoveIntoPlaceUndoesTheMovesBeforeIt) {
  TempDir dir;
  { std::ofstream(dir / "out.png") << "the last result"; }
  { std::ofstream(dir / "map.png") << "the last map"; }
  // The first result replaces an existing file in one round and creates a new one in the other.
  // Undoing the move means restoring the old content for out.png but removing new.png.
  for (const std::string first : {"out.png", "new.png"}) {
    {
      // Lives in an inner block so that its destructor has run before the folder is listed below.
      ResultFiles files;
      files.Stage({"OutImg", dir / first, Photo(CV_8UC3)});
      files.Stage({"LableImg", dir / "map.png", Photo(CV_8UC1)});
      // The label map's temporary goes missing before it is moved into place.
      for (const std::string& name : Entries(dir / "")) {
        // rfind with position 0 is a test for a prefix. Entries has already returned a finished
        // list, so removing a file does not disturb the loop.
        if (name.rfind("map.png.tmp-", 0) == 0) std::remove((dir / name).c_str());
      }
      try {
        files.Install();
        ADD_FAILURE() << first;
      } catch (const ToolError& error) {
        // The message names the final path, not the temporary one, and carries the system's reason
        // for the missing source.
        EXPECT_EQ(
            std::string(error.what()),
            "LableImg '" + dir / "map.png" + "': cannot write the image: " + std::strerror(ENOENT));
      }
    }
    // The exact list also shows that new.png was taken away again and that no temporary remains.
    EXPECT_EQ(Entries(dir / ""), (std::vector<std::string>{"map.png", "out.png"})) << first;
    EXPECT_EQ(Contents(dir / "out.png"), "the last result") << first;
    EXPECT_EQ(Contents(dir / "map.png"), "the last map") << first;
  }
  // Both in place, with nothing else left beside them.
  WriteResults(
      {{"OutImg", dir / "out.png", Photo(CV_8UC3)}, {"LableImg", dir / "map.png", Photo(CV_8UC1)}});
  EXPECT_EQ(Entries(dir / ""), (std::vector<std::string>{"map.png", "out.png"}));
  EXPECT_EQ(cv::imread(dir / "out.png", cv::IMREAD_UNCHANGED).type(), CV_8UC3);
  EXPECT_EQ(cv::imread(dir / "map.png", cv::IMREAD_UNCHANGED).type(), CV_8UC1);
}

TEST(ReadImage, NamesTheFileAndTheProblem) {
  TempDir dir;
  { std::ofstream(dir / "empty.png"); }
  { std::ofstream(dir / "text.png") << "not an image"; }
  const struct {
    // Owns its text, since the joined path is a temporary and a char pointer into it would dangle.
    std::string path;
    const char* problem;
  } cases[] = {{dir / "absent.png", "No such file or directory"},
               {dir / "empty.png", "the file is empty"},
               {dir / "text.png", "not an image"},
               {dir / "", "directory"}};
  for (const auto& c : cases) {
    try {
      ReadImage("OriImg", c.path.c_str());
      ADD_FAILURE() << c.path;
    } catch (const ToolError& error) {
      const std::string text = error.what();
      EXPECT_NE(text.find("OriImg '" + c.path + "'"), std::string::npos) << text;
      EXPECT_NE(text.find(c.problem), std::string::npos) << text;
    }
  }
}

// Files that decode with a warning; each fixture is made here, so the warnings are tested
// wherever the tests run.
TEST(ReadImage, WarnsOfDecoderComplaintsAndFurtherPages) {
  TempDir dir;
  std::vector<uchar> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", Photo(CV_8UC3, 96, 128), jpeg));
  jpeg.resize(jpeg.size() / 2);  // cut short: the decoder fills the rest in grey and complains
  {
    std::ofstream file(dir / "half.jpg", std::ios::binary);
    file.write(reinterpret_cast<const char*>(jpeg.data()),
               static_cast<std::streamsize>(jpeg.size()));
  }
  ASSERT_TRUE(
      cv::imwritemulti(dir / "pages.tif", std::vector<cv::Mat>{Photo(CV_8UC1), Photo(CV_8UC1)}));
  ASSERT_TRUE(cv::imwrite(dir / "clean.png", Photo(CV_8UC3)));
  const struct {
    std::string path;
    const char* warning;  // nullptr: none
  } cases[] = {
      {dir / "half.jpg", "the decoder reported: "},
      {dir / "pages.tif", "holds 2 pages; only the first is used"},
      {dir / "clean.png", nullptr},
  };
  for (const auto& c : cases) {
    // The capture works on the process's stderr descriptor, so text a decoder library prints by
    // itself is caught as well as the tool's own warning.
    testing::internal::CaptureStderr();
    const cv::Mat image = ReadImage("OriImg", c.path.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(image.empty()) << c.path;
    if (c.warning == nullptr) {
      EXPECT_EQ(err, "") << c.path;
      continue;
    }
    // The warning must be the very first output, so nothing from the decoder may come before it.
    EXPECT_EQ(err.rfind("tovrel: warning: OriImg '" + c.path + "'", 0), 0u) << err;
    EXPECT_NE(err.find(c.warning), std::string::npos) << err;
    // The first newline must be the last character, which allows exactly one line. For empty text
    // both sides are npos and this passes, so the prefix check above is what catches a missing
    // warning.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
  }
}

TEST(CheckImage, RefusesWideSamplesAndOddChannelCounts) {
  // Sample width decides, not sign: signed 8-bit passes, while 16 bits and more are refused by
  // depth name. With 8-bit samples, one or three channels pass and two or four are refused by
  // count.
  const struct {
    int type;
    const char* problem;  // nullptr: accepted
  } cases[] = {{CV_8UC1, nullptr},          {CV_8UC3, nullptr},
               {CV_8SC1, nullptr},          {CV_16UC1, "16-bit unsigned"},
               {CV_16SC3, "16-bit signed"}, {CV_32FC1, "32-bit float"},
               {CV_64FC3, "64-bit float"},  {CV_8UC4, "4 channels"},
               {CV_8UC2, "2 channels"}};
  for (const auto& c : cases) {
    // The pixels are left unset because the cases differ only in type.
    const cv::Mat image(2, 2, c.type);
    if (c.problem == nullptr) {
      EXPECT_NO_THROW(CheckImage("SmoothImg", "s.tif", image));
      continue;
    }
    try {
      CheckImage("SmoothImg", "s.tif", image);
      ADD_FAILURE() << c.problem;
    } catch (const ToolError& error) {
      EXPECT_NE(std::string(error.what()).find(c.problem), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("SmoothImg 's.tif'"), std::string::npos);
    }
  }
}

TEST(CheckPair, GivesBothSizesOrChannelCounts) {
  // cv::Mat takes rows first but the messages give width first, so 300 rows by 451 columns reads
  // "451x300". One picture is a single column short, and one has the sides swapped and thus the
  // same pixel count.
  const cv::Mat wide(300, 451, CV_8UC3), narrow(300, 450, CV_8UC3), tall(451, 300, CV_8UC3),
      grey(300, 451, CV_8UC1);
  EXPECT_NO_THROW(CheckPair("o", wide, "s", wide));
  const struct {
    cv::Mat smooth;
    const char* text;
  } cases[] = {{narrow, "451x300 pixels but SmoothImg 's' is 450x300"},
               {tall, "451x300 pixels but SmoothImg 's' is 300x451"},
               {grey, "has 3 channel(s) but SmoothImg 's' has 1"}};
  for (const auto& c : cases) {
    try {
      CheckPair("o", wide, "s", c.smooth);
      ADD_FAILURE() << c.text;
    } catch (const ToolError& error) {
      EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace tovrel::cli
