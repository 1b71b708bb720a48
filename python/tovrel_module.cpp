// tovrel._tovrel: SelectBlurLevels and L0Smooth on NumPy arrays laid out as cv2.imread gives them
// (uint8, H x W or H x W x C), with the command lines' checks raised as Python exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <tovrel/tovrel.h>

#include <cfloat>
#include <climits>
#include <cstdint>
#include <limits>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "arguments.h"
#include "l0_smooth.h"
#include "run.h"
#include "smooth_run.h"

namespace py = pybind11;

namespace tovrel::python {

// An argument taken as any object, so that the function checks its type itself and a wrong one is
// a one-line TypeError naming the argument: pybind11's own error repeats every value given,
// arrays in full. `Kind::kName` is the type that signatures show.
template <typename Kind>
struct AnyObject {
  py::object object;
};
struct ArrayKind {
  static constexpr auto kName = py::detail::const_name("numpy.ndarray");
};
struct NumberKind {
  static constexpr auto kName = py::detail::const_name("float");
};
struct IntegerKind {
  static constexpr auto kName = py::detail::const_name("int");
};
struct ProgressKind {
  static constexpr auto kName = py::detail::const_name("object");
};
using ArrayArgument = AnyObject<ArrayKind>;
using NumberArgument = AnyObject<NumberKind>;
using IntegerArgument = AnyObject<IntegerKind>;
using ProgressArgument = AnyObject<ProgressKind>;

}  // namespace tovrel::python

namespace pybind11::detail {
template <typename Kind>
struct type_caster<tovrel::python::AnyObject<Kind>> {
  PYBIND11_TYPE_CASTER(tovrel::python::AnyObject<Kind>, Kind::kName);
  bool load(handle source, bool /*convert*/) {
    value.object = reinterpret_borrow<object>(source);
    return true;
  }
};
}  // namespace pybind11::detail

namespace tovrel::python {
namespace {

struct ImageShape {
  int rows = 0;
  int cols = 0;
  int channels = 0;
};

std::string Text(const py::handle& object) { return py::str(object).cast<std::string>(); }

std::string SigmaText(float sigma) {
  std::ostringstream text;
  text << "sigma " << sigma;
  return text.str();
}

std::string SizeText(const ImageShape& shape) {
  return std::to_string(shape.cols) + "x" + std::to_string(shape.rows);
}

[[noreturn]] void RaiseTypeError(const char* name, const char* wanted, const py::handle& given) {
  throw py::type_error(std::string(name) + " must be " + wanted + ", not " +
                       Py_TYPE(given.ptr())->tp_name);
}

py::array ArrayOf(const char* name, const ArrayArgument& given) {
  if (!py::isinstance<py::array>(given.object)) RaiseTypeError(name, "a NumPy array", given.object);
  return py::reinterpret_borrow<py::array>(given.object);
}

// A number is what has __float__ or __index__; float() would read text as well. An integer too
// large for a double counts as infinite, as a double too large for the routine's float does.
double NumberOf(const char* name, const NumberArgument& given) {
  PyObject* object = given.object.ptr();
  const PyNumberMethods* number = Py_TYPE(object)->tp_as_number;
  if (!PyIndex_Check(object) && (number == nullptr || number->nb_float == nullptr)) {
    RaiseTypeError(name, "a number", given.object);
  }
  const double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred() != nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError) || !PyIndex_Check(object)) {
      throw py::error_already_set();
    }
    PyErr_Clear();
    return given.object < py::int_(0) ? -std::numeric_limits<double>::infinity()
                                      : std::numeric_limits<double>::infinity();
  }
  return value;
}

// An integer (what has __index__, NumPy's included) within the 64 bits the checks take, which
// then judge and quote it as given.
int64_t IntegerOf(const char* name, const IntegerArgument& given) {
  if (!PyIndex_Check(given.object.ptr())) RaiseTypeError(name, "an integer", given.object);
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(given.object.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0) {
    throw py::value_error(std::string(name) + " " + Text(index) +
                          " is out of range: it must fit in 64 bits");
  }
  if (value == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
  return value;
}

// The threads a labelling runs on, by the command line's rule for TOVREL_THREADS: 0 is every
// core; negative counts and counts above its limit are a ValueError.
int ThreadsOf(const char* name, const IntegerArgument& given) {
  const int64_t count = IntegerOf(name, given);
  try {
    return cli::ThreadCount(count, std::string(name) + " " + std::to_string(count));
  } catch (const std::invalid_argument& error) {
    throw py::value_error(error.what());
  }
}

py::object ProgressOf(const ProgressArgument& given) {
  if (!given.object.is_none() && !PyCallable_Check(given.object.ptr())) {
    RaiseTypeError("progress", "callable or None", given.object);
  }
  return given.object;
}

[[noreturn]] void RaiseMemoryError(const std::string& message) {
  PyErr_SetString(PyExc_MemoryError, message.c_str());
  throw py::error_already_set();
}

// Refuses (ValueError) what the command line refuses in an image file: samples other than
// unsigned 8-bit, channel counts other than 1 and 3, no pixels.
ImageShape CheckImage(const char* name, const py::array& image) {
  const std::string role(name);
  if (!py::isinstance<py::array_t<std::uint8_t>>(image)) {
    throw py::value_error(role + " has dtype " + Text(image.dtype()) +
                          "; only 8-bit images (uint8) are supported");
  }
  if (image.ndim() != 2 && image.ndim() != 3) {
    throw py::value_error(role + " has " + std::to_string(image.ndim()) +
                          " dimension(s); an image is H x W (grey) or H x W x C");
  }
  const py::ssize_t channels = image.ndim() == 3 ? image.shape(2) : 1;
  if (channels != 1 && channels != 3) {
    throw py::value_error(role + " has " + std::to_string(channels) +
                          " channels; only grey (1 channel) and colour (3 channels) images are "
                          "supported, without alpha" +
                          std::string(channels == 2 || channels == 4
                                          ? "; its alpha channel is not fully opaque: flatten "
                                            "the image onto a background first"
                                          : ""));
  }
  if (image.shape(0) == 0 || image.shape(1) == 0) {
    throw py::value_error(role + " is empty (shape " + Text(image.attr("shape")) + ")");
  }
  if (image.shape(0) > INT_MAX || image.shape(1) > INT_MAX) {
    throw py::value_error(role + " has more than " + std::to_string(INT_MAX) +
                          " rows or columns (shape " + Text(image.attr("shape")) + ")");
  }
  return {static_cast<int>(image.shape(0)), static_cast<int>(image.shape(1)),
          static_cast<int>(channels)};
}

// An alpha channel that is 255 everywhere changes nothing: it is left out, with a warning, as the
// command line drops it from a file. Any other array is returned as it is.
py::array DropOpaqueAlpha(const char* role, const py::array& image) {
  if (!py::isinstance<py::array_t<std::uint8_t>>(image) || image.ndim() != 3 ||
      image.shape(2) != 4) {
    return image;
  }
  const py::object alpha = image[py::make_tuple(py::ellipsis(), 3)];
  if (!alpha.attr("__eq__")(255).attr("all")().cast<bool>()) return image;
  const std::string warning = std::string(role) +
                              " has an alpha channel that is fully opaque, which is dropped: the "
                              "image is used with 3 channel(s) and the result has no alpha";
  if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) throw py::error_already_set();
  return image[py::make_tuple(py::ellipsis(), py::slice(0, 3, 1))];
}

void CheckPair(const ImageShape& ori, const ImageShape& smooth) {
  if (ori.rows != smooth.rows || ori.cols != smooth.cols) {
    throw py::value_error("original is " + SizeText(ori) + " pixels but smoothed is " +
                          SizeText(smooth) + "; both must have the same size");
  }
  if (ori.channels != smooth.channels) {
    throw py::value_error("original has " + std::to_string(ori.channels) +
                          " channel(s) but smoothed has " + std::to_string(smooth.channels) +
                          "; both must have the same channels");
  }
}

// The command line reads sigma as a double narrowed to float, values beyond the float range
// becoming infinite (which LevelCount refuses).
float SigmaValue(double sigma) {
  if (sigma > static_cast<double>(FLT_MAX)) return std::numeric_limits<float>::infinity();
  if (sigma < -static_cast<double>(FLT_MAX)) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(sigma);
}

// The routine takes wtreg as an int; wider values, which the checks refuse before any work on an
// image with neighbours, saturate as the command line saturates them.
int WtregValue(int64_t wtreg) {
  if (wtreg > INT_MAX) return INT_MAX;
  if (wtreg < INT_MIN) return INT_MIN;
  return static_cast<int>(wtreg);
}

// Levels come back as uint8, or uint16 beyond 255 levels; more than uint16 holds are refused
// here, before the memory check, which such runs would fail for their smoothness table alone.
void CheckLevelCount(float sigma) {
  const int levelCount = LevelCount(sigma);
  if (levelCount > kMostSelectedLevels) {
    throw py::value_error(SigmaText(sigma) + " gives " + std::to_string(levelCount) +
                          " blur levels; levels come back as uint16, so at most " +
                          std::to_string(kMostSelectedLevels) + " are supported");
  }
}

// The values the optimiser would refuse, explained as the command line explains them, followed
// on a second line by the optimiser's own message (tovrel.Error).
void RefuseRefusedLabellings(const ImageShape& shape, float sigma, int64_t wtreg) {
  const LabellingFault fault = CheckLabelling(LevelCount(sigma), wtreg, shape.rows, shape.cols);
  if (fault != LabellingFault::kNone) {
    throw OptimizerError(LabellingRefusal(fault, sigma, wtreg) + "\n" + OptimizerMessage(fault));
  }
}

// The command line's refusal of a run larger than the memory the system can still give.
void RefuseRunsTooLargeForMemory(const ImageShape& shape, float sigma, int threads) {
  const std::string shortfall =
      ThreadedMemoryShortfall(shape.rows, shape.cols, shape.channels, sigma, threads);
  if (!shortfall.empty()) RaiseMemoryError("the image is " + shortfall);
}

py::ssize_t RowBytes(const ImageShape& shape) {
  return static_cast<py::ssize_t>(shape.cols) * shape.channels;
}

// OpenCV addresses rows at any positive stride, but the pixels of a row, and the channels of a
// pixel, must be packed. A stride along an axis of length 1 is never used.
bool Addressable(const py::array& image, const ImageShape& shape) {
  const bool channelsPacked = shape.channels == 1 || image.strides(2) == 1;
  const bool pixelsPacked = shape.cols == 1 || image.strides(1) == shape.channels;
  const bool rowsApart = shape.rows == 1 || image.strides(0) >= RowBytes(shape);
  return channelsPacked && pixelsPacked && rowsApart;
}

// A cv::Mat over the array's pixels, or over a packed copy (kept in `copy`) when OpenCV cannot
// address them in place. The pixels are only read.
cv::Mat ImageMat(const py::array& image, const ImageShape& shape, py::array& copy) {
  const int type = CV_8UC(shape.channels);
  if (Addressable(image, shape)) {
    const auto rowStep =
        static_cast<std::size_t>(shape.rows == 1 ? RowBytes(shape) : image.strides(0));
    return cv::Mat(shape.rows, shape.cols, type, const_cast<void*>(image.data()), rowStep);
  }
  copy = py::array_t<std::uint8_t, py::array::c_style>(image);
  return cv::Mat(shape.rows, shape.cols, type, copy.mutable_data());
}

// An array sharing `mat`'s pixels (8 or 16 bits unsigned) and keeping them alive: H x W, or
// H x W x C with `channelAxis`.
py::array ArrayOf(const cv::Mat& mat, bool channelAxis) {
  auto owner = std::make_unique<cv::Mat>(mat);
  const uchar* data = owner->data;
  const py::capsule base(owner.get(), [](void* pointer) { delete static_cast<cv::Mat*>(pointer); });
  owner.release();  // the capsule deletes it
  std::vector<py::ssize_t> shape{mat.rows, mat.cols};
  std::vector<py::ssize_t> strides{static_cast<py::ssize_t>(mat.step[0]),
                                   static_cast<py::ssize_t>(mat.elemSize())};
  if (channelAxis) {
    shape.push_back(mat.channels());
    strides.push_back(static_cast<py::ssize_t>(mat.elemSize1()));
  }
  const py::dtype dtype =
      mat.depth() == CV_16U ? py::dtype::of<std::uint16_t>() : py::dtype::of<std::uint8_t>();
  return py::array(dtype, shape, strides, data, base);
}

const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::kLevels:
      return "levels";
    case Phase::kLabelling:
      return "labelling";
    default:
      return "composition";
  }
}

// Runs on the worker's thread with the GIL released: takes the GIL for each report, so that a
// pending Ctrl-C and the caller's callback can end the run with their Python exception. The
// callback is referenced, not copied, since copying a Python object needs the GIL.
ProgressCallback PythonProgress(const py::object& progress) {
  return [&progress](const Progress& report) {
    const py::gil_scoped_acquire acquire;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (!progress.is_none()) progress(PhaseName(report.phase), report.move, report.maxMoves);
  };
}

py::tuple SelectBlurLevelsOnArrays(const ArrayArgument& originalGiven,
                                   const ArrayArgument& smoothedGiven,
                                   const NumberArgument& sigmaGiven,
                                   const IntegerArgument& wtregGiven,
                                   const ProgressArgument& progressGiven,
                                   const IntegerArgument& threadsGiven) {
  py::array original = ArrayOf("original", originalGiven);
  py::array smoothed = ArrayOf("smoothed", smoothedGiven);
  const double sigma = NumberOf("sigma", sigmaGiven);
  const int64_t wtreg = IntegerOf("wtreg", wtregGiven);
  const py::object progress = ProgressOf(progressGiven);
  const int threads = ThreadsOf("threads", threadsGiven);
  original = DropOpaqueAlpha("original", original);
  smoothed = DropOpaqueAlpha("smoothed", smoothed);
  const ImageShape oriShape = CheckImage("original", original);
  const ImageShape smoothShape = CheckImage("smoothed", smoothed);
  CheckPair(oriShape, smoothShape);
  const float sigmaValue = SigmaValue(sigma);
  CheckLevelCount(sigmaValue);
  RefuseRefusedLabellings(smoothShape, sigmaValue, wtreg);
  RefuseRunsTooLargeForMemory(smoothShape, sigmaValue, threads);

  py::array oriCopy;
  py::array smoothCopy;
  const cv::Mat ori = ImageMat(original, oriShape, oriCopy);
  cv::Mat smooth = ImageMat(smoothed, smoothShape, smoothCopy);
  cv::Mat levels;
  {
    // Only C++ objects from here on; the arrays stay referenced by the caller.
    const py::gil_scoped_release release;
    SelectLevels(levels, ori, smooth, sigmaValue, WtregValue(wtreg), PythonProgress(progress),
                 threads);
  }
  return py::make_tuple(ArrayOf(smooth, smoothed.ndim() == 3), ArrayOf(levels, false));
}

// Runs on the worker's thread with the GIL released: after every round, takes the GIL so that a
// pending Ctrl-C ends the smoothing with its Python exception.
void CheckSignals(int /*round*/, int /*rounds*/) {
  const py::gil_scoped_acquire acquire;
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

py::array L0SmoothOnArray(const ArrayArgument& imageGiven, const NumberArgument& lamGiven,
                          const NumberArgument& kappaGiven, const IntegerArgument& threadsGiven) {
  const py::array image = ArrayOf("image", imageGiven);
  const double lam = NumberOf("lam", lamGiven);
  const double kappa = NumberOf("kappa", kappaGiven);
  const int threads = ThreadsOf("threads", threadsGiven);
  const ImageShape shape = CheckImage("image", image);
  const std::string fault = L0SettingsFault(lam, kappa);
  if (!fault.empty()) throw py::value_error(fault);
  const std::string shortfall =
      WorkingMemoryShortfall(L0PeakMemory(shape.rows, shape.cols, shape.channels, threads));
  if (!shortfall.empty())
    RaiseMemoryError("the image is " + SizeText(shape) + " pixels; " + shortfall);

  py::array copy;
  const cv::Mat input = ImageMat(image, shape, copy);
  cv::Mat smoothed;
  {
    const py::gil_scoped_release release;
    smoothed = L0Smooth(input, lam, kappa, CheckSignals, threads);
  }
  return ArrayOf(smoothed, image.ndim() == 3);
}

py::array LabelMapOnArray(const ArrayArgument& levelsGiven, const NumberArgument& sigmaGiven) {
  const py::array levels = ArrayOf("levels", levelsGiven);
  const double sigma = NumberOf("sigma", sigmaGiven);
  const bool wide = py::isinstance<py::array_t<std::uint16_t>>(levels);
  if ((!wide && !py::isinstance<py::array_t<std::uint8_t>>(levels)) || levels.ndim() != 2) {
    throw py::value_error("levels must be an H x W uint8 or uint16 array, not " +
                          std::to_string(levels.ndim()) + "-dimensional " + Text(levels.dtype()));
  }
  const int levelCount = LevelCount(SigmaValue(sigma));
  // A packed copy: a label map is small, and its cost is not worth a second way of reading.
  const py::array packed = wide ? py::array(py::array_t<std::uint16_t, py::array::c_style>(levels))
                                : py::array(py::array_t<std::uint8_t, py::array::c_style>(levels));
  const cv::Mat levelImage(static_cast<int>(levels.shape(0)), static_cast<int>(levels.shape(1)),
                           wide ? CV_16UC1 : CV_8UC1, const_cast<void*>(packed.data()));
  double highest = 0.0;
  if (!levelImage.empty()) cv::minMaxLoc(levelImage, nullptr, &highest);
  if (highest >= levelCount) {
    throw py::value_error("levels holds level " + std::to_string(static_cast<int>(highest)) +
                          ", but " + SigmaText(SigmaValue(sigma)) + " gives only " +
                          std::to_string(levelCount) + " levels (0 to " +
                          std::to_string(levelCount - 1) + ")");
  }
  return ArrayOf(LabelMap(levelImage, levelCount), false);
}

int LevelCountOf(const NumberArgument& sigma) {
  return LevelCount(SigmaValue(NumberOf("sigma", sigma)));
}

// What the optimiser would refuse in these settings for every image of two pixels or more, the
// sentence the tool prints for it; empty when nothing. A sigma without a level count raises
// ValueError as elsewhere.
std::string SettingsRefusal(const NumberArgument& sigmaGiven, const IntegerArgument& wtregGiven) {
  const float sigma = SigmaValue(NumberOf("sigma", sigmaGiven));
  const int64_t wtreg = IntegerOf("wtreg", wtregGiven);
  const LabellingFault fault = CheckLabelling(LevelCount(sigma), wtreg, 1, 2);
  return LabellingRefusal(fault, sigma, wtreg);
}

// The threads a count gives, for tovrel-batch, which checks --threads before any pair.
int ThreadCountOf(const IntegerArgument& threads, const std::string& name) {
  return ThreadsOf(name.c_str(), threads);
}

// The tool's run on files, for tovrel-batch: (warnings, failure), each a list of the lines the
// command line prints, failure empty when the run succeeded.
py::tuple RunFiles(const std::string& original, const std::string& smoothed, const std::string& out,
                   const std::optional<std::string>& levels, double sigma, long long wtreg,
                   const std::optional<std::string>& record, const py::object& recordText,
                   const IntegerArgument& threads) {
  cli::Arguments arguments;
  arguments.oriPath = original.c_str();
  arguments.smoothPath = smoothed.c_str();
  arguments.outPath = out.c_str();
  arguments.labelPath = levels ? levels->c_str() : nullptr;
  arguments.sigma = SigmaValue(sigma);
  arguments.wtreg = WtregValue(wtreg);
  arguments.threads = ThreadsOf("threads", threads);
  std::vector<std::string> warnings;
  cli::RunHooks hooks;
  hooks.warn = [&warnings](const std::string& warning) {
    warnings.push_back("tovrel: warning: " + warning);
  };
  if (record) {
    hooks.record.path = *record;
    hooks.record.text = [&recordText](const std::vector<std::vector<uchar>>& results) {
      const py::gil_scoped_acquire acquire;
      py::list encoded;
      for (const auto& bytes : results) {
        encoded.append(py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      }
      return recordText(encoded).cast<std::string>();
    };
  }
  std::vector<std::string> failure;
  {
    const py::gil_scoped_release release;
    try {
      cli::RunTool(arguments, hooks);
    } catch (const py::error_already_set&) {
      throw;  // the record's text failed: a fault of the caller, raised as it is
    } catch (...) {
      failure = cli::Report(std::current_exception());
    }
  }
  return py::make_tuple(warnings, failure);
}

// tovrel-smooth's run on files, for tovrel-batch --smooth: (warnings, failure), each a list of the
// lines the command prints, failure empty when the run succeeded.
py::tuple SmoothFile(const std::string& original, const std::string& smoothed,
                     const IntegerArgument& threads) {
  cli::SmoothArguments arguments;
  arguments.inPath = original.c_str();
  arguments.outPath = smoothed.c_str();
  arguments.threads = ThreadsOf("threads", threads);
  std::vector<std::string> warnings;
  cli::SmoothHooks hooks;
  hooks.warn = [&warnings](const std::string& warning) {
    warnings.push_back("tovrel-smooth: warning: " + warning);
  };
  std::vector<std::string> failure;
  {
    const py::gil_scoped_release release;
    try {
      cli::RunSmooth(arguments, hooks);
    } catch (...) {
      failure = cli::Report(std::current_exception(), "tovrel-smooth");
    }
  }
  return py::make_tuple(warnings, failure);
}

constexpr const char* kSmoothFileDoc =
    R"(The tovrel-smooth command's run on files, for tovrel-batch.

Reads `original`, checks and refuses it as the command does, smooths it with the default weights
and writes `smoothed` in full beside its target before moving it into place. Returns
(warnings, failure): the lines the command would print, each warning "tovrel-smooth: warning:
...", and for a failure its "tovrel-smooth: ..." line and any following one; failure is empty
when the run succeeded. `threads` is as for l0_smooth.)";

constexpr const char* kSettingsRefusalDoc =
    R"(What the optimiser would refuse in (sigma, wtreg) for every image of two pixels or more.

The sentence the tovrel command prints for such a refusal, as "sigma 0.1 gives 1 blur level(s);
...", or "" when nothing; for tovrel-batch, which checks its settings before any pair. Raises
ValueError for a sigma without a usable level count.)";

constexpr const char* kRunFilesDoc = R"(The tovrel command's run on files, for tovrel-batch.

Reads `original` and `smoothed`, checks and refuses them as the command does and writes `out`
and, when given, the label map `levels`, both in full beside their targets before either moves
into place. `record`, when given, is written in the same step, after them; its content is
record_text(results), results being the encoded bytes of out (and levels). A failure leaves every
existing file as it was. Returns (warnings, failure): the lines the command would print, each
warning "tovrel: warning: ...", and for a failure its "tovrel: ..." line and any following
one; failure is empty when the run succeeded. `threads` is as for select_blur_levels.)";

constexpr const char* kThreadCountDoc = R"(The threads that a count of them gives, for tovrel-batch.

0 gives every core of this machine and N gives N. Raises TypeError for an argument that is not an
integer and ValueError for a negative count or one above 1024, each naming it as `name`.)";

constexpr const char* kSelectBlurLevelsDoc =
    R"(Softens the over-sharp edges that edge-preserving smoothing leaves.

Chooses one Gaussian blur level of `smoothed` for every pixel, the one whose colour lies nearest
to `original` while neighbouring pixels keep similar levels, exactly as the tovrel command does.

original, smoothed: uint8 arrays as cv2.imread(path, cv2.IMREAD_UNCHANGED) gives them, H x W
    (grey) or H x W x C with C 1 or 3, of the same size and channel count; any strides. A fourth
    channel that is 255 everywhere (an opaque alpha) is left out with a UserWarning.
sigma: the largest blur strength; it gives trunc(sigma / 0.33333334 + 0.5) + 1 levels (at most
    65536 here).
wtreg: the weight of the squared level difference between 4-neighbours.
progress: None, or a callable taken as progress(phase, move, max_moves) on the calling thread
    at the start of each phase ("levels", "labelling", "composition"; move 0) and after every
    swap move of the labelling (at most max_moves of them). An exception it raises ends the run
    and propagates; Ctrl-C does the same at those points.
threads: how many threads the labelling may use, read as the command line reads TOVREL_THREADS:
    1 (one thread), N (at most 1024) or 0 (every core). The result is the same for every count;
    only images of 2^21 pixels (two megapixels) or more are split, among four threads at most.

Returns (adjusted, levels): the adjusted image, new, in the layout of `smoothed`, and each
pixel's level (0 = the smoothed pixel kept) as an H x W array, uint8 for up to 255 levels and
uint16 for more. label_map(levels, sigma) gives the grey map the command line writes.

Raises TypeError, naming the argument, for an argument of another type, ValueError for arrays the
command line would refuse, an unusable sigma, a wtreg beyond 64 bits and a negative or too large
thread count, tovrel.Error when the optimiser would refuse the problem (fewer than two levels, a
weight out of its range): the values explained as the tovrel command explains them, then on a
second line the optimiser's own message, MemoryError when the run needs more memory than the
system can give. The GIL is released while the routine works; neither array may change until it
returns.)";

constexpr const char* kLabelMapDoc = R"(The grey label map that the tovrel command writes.

Level k becomes k * (255 // level_count(sigma)). `levels` is the H x W uint8 or uint16 array
that select_blur_levels returned, and sigma the one it ran with: there is no default, since
another sigma draws another map. Raises TypeError for an argument of another type, ValueError
for another array or a level that sigma does not give.)";

constexpr const char* kLevelCountDoc = R"(The number of blur levels that sigma gives.

trunc(sigma / 0.33333334 + 0.5) + 1, worked as the command line does. Raises ValueError for a
sigma without a usable level count.)";

constexpr const char* kL0SmoothDoc =
    R"(Smooths a photo by L0 gradient minimisation: the smoothed image select_blur_levels takes.

The same as the tovrel-smooth command: flat regions, strong edges kept. Rounds alternate between
gradients (circular forward differences, set to zero where their squares summed over the
channels fall below lam / beta) and the image nearest to the photo with those gradients, solved
by Fourier transform, while beta rises from 2 * lam, times kappa each round, below 1e5.

image: a uint8 array as cv2.imread(path, cv2.IMREAD_UNCHANGED) gives it, H x W (grey) or
    H x W x C with C 1 or 3; any strides.
lam: the weight of a non-zero gradient on samples scaled to 0 to 1; larger flattens more.
kappa: the growth of beta per round, above 1; nearer to 1 takes more rounds.
threads: how many channels are smoothed side by side, read as for select_blur_levels (a grey
    image takes one); the result is the same for every count.

Returns the smoothed image, new, in the layout of `image`. Raises TypeError for an argument of
another type, ValueError for an array the command line would refuse and for unusable weights,
MemoryError when the run needs more memory than the system can give. The GIL is released while it
works, and Ctrl-C ends it after the current round; the array may not change until it returns.)";

}  // namespace
}  // namespace tovrel::python

PYBIND11_MODULE(_tovrel, module) {
  using namespace tovrel::python;
  module.doc() = "Tovrel's core routine on NumPy arrays; import it as the package tovrel.";
  module.attr("__version__") = TOVREL_VERSION;
  py::register_exception<tovrel::OptimizerError>(module, "Error", PyExc_RuntimeError).doc() =
      "The optimiser would refuse the problem: the values explained, then its own message.";
  module.def("select_blur_levels", &SelectBlurLevelsOnArrays, py::arg("original"),
             py::arg("smoothed"), py::arg("sigma") = 3.0, py::arg("wtreg") = 4,
             py::arg("progress") = py::none(), py::arg("threads") = 1, kSelectBlurLevelsDoc);
  module.def("l0_smooth", &L0SmoothOnArray, py::arg("image"), py::arg("lam") = 0.02,
             py::arg("kappa") = 2.0, py::arg("threads") = 1, kL0SmoothDoc);
  module.def("label_map", &LabelMapOnArray, py::arg("levels"), py::arg("sigma"), kLabelMapDoc);
  module.def("_smooth_file", &SmoothFile, py::arg("original"), py::arg("smoothed"),
             py::arg("threads") = 1, kSmoothFileDoc);
  module.def("_run_files", &RunFiles, py::arg("original"), py::arg("smoothed"), py::arg("out"),
             py::arg("levels"), py::arg("sigma"), py::arg("wtreg"), py::arg("record") = py::none(),
             py::arg("record_text") = py::none(), py::arg("threads") = 1, kRunFilesDoc);
  module.def("_thread_count", &ThreadCountOf, py::arg("threads"), py::arg("name") = "threads",
             kThreadCountDoc);
  module.def("level_count", &LevelCountOf, py::arg("sigma") = 3.0, kLevelCountDoc);
  module.def("_settings_refusal", &SettingsRefusal, py::arg("sigma"), py::arg("wtreg"),
             kSettingsRefusalDoc);
}
