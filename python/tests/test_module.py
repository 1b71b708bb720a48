"""The tovrel module against the tovrel command: the same pixels, the same refusals."""

import ast
import os
import re
import sys
import threading
import time
import tracemalloc
import weakref
from pathlib import Path

import cv2
import numpy as np
import pytest

import tovrel
from conftest import DATA, NO_DATA, REPO, read, run_tool

COFFEE = REPO / "samples" / "coffee"
# Minutes per run: compared only when TOVREL_LARGE_PHOTOS=1.
LARGE = pytest.mark.skipif(
    os.environ.get("TOVREL_LARGE_PHOTOS") != "1", reason="a large photo: set TOVREL_LARGE_PHOTOS=1"
)


# The camera photographs of about a megapixel take seconds each whole: their centres are
# compared, cropped to this size (width, height), and the whole photographs are left to the
# benchmark's exactness check.
PHOTO_CROP = (320, 240)


def photo_cases():
    """(pair, smoothed file, crop) for every smoothed version of every shared photograph."""
    if not (DATA / "pairs").is_dir():
        return [pytest.param(None, None, False, marks=pytest.mark.skip(reason=NO_DATA))]
    cases = []
    for folder in sorted((DATA / "pairs").iterdir()):
        for smoothed in sorted(folder.glob("smooth*.png")):
            marks = [LARGE] if folder.name.startswith("large") else []
            crop = folder.name.startswith("real_")
            cases.append(pytest.param(folder.name, smoothed.name, crop, marks=marks))
    return cases


def centre_crop(path, folder):
    """The PNG at path cut to PHOTO_CROP around its centre, written into folder; its path."""
    image = read(path)
    width, height = PHOTO_CROP
    top, left = (image.shape[0] - height) // 2, (image.shape[1] - width) // 2
    cropped = folder / path.name
    assert cv2.imwrite(str(cropped), image[top : top + height, left : left + width])
    return cropped


def assert_module_matches_tool_files(folder, original, smoothed, sigma=3.0, wtreg=4):
    """The module's results must encode to the files the tool wrote into folder."""
    adjusted, levels = tovrel.select_blur_levels(original, smoothed, sigma, wtreg)
    label_map = tovrel.label_map(levels, sigma)
    np.testing.assert_array_equal(adjusted, read(folder / "adjusted.png"))
    np.testing.assert_array_equal(label_map, read(folder / "levels.png"))
    for image, name in ((adjusted, "adjusted.png"), (label_map, "levels.png")):
        assert cv2.imencode(".png", image)[1].tobytes() == (folder / name).read_bytes()
    return levels


def run_tool_into(folder, ori_path, smooth_path, sigma=3.0, wtreg=4):
    return run_tool(
        ori_path, smooth_path, folder / "adjusted.png", folder / "levels.png", sigma, wtreg
    )


def assert_same_as_tool(folder, ori_path, smooth_path, sigma=3.0, wtreg=4):
    status, err = run_tool_into(folder, ori_path, smooth_path, sigma, wtreg)
    assert status == 0, err
    return assert_module_matches_tool_files(
        folder, read(ori_path), read(smooth_path), sigma, wtreg
    )


@pytest.mark.shared_data
@pytest.mark.parametrize("pair, smoothed, crop", photo_cases())
def test_shared_photos_match_the_command_line(tmp_path, pair, smoothed, crop):
    ori, smooth = DATA / "pairs" / pair / "ori.png", DATA / "pairs" / pair / smoothed
    if crop:
        (tmp_path / "crop").mkdir()
        ori, smooth = (centre_crop(path, tmp_path / "crop") for path in (ori, smooth))
    levels = assert_same_as_tool(tmp_path, ori, smooth)
    assert levels.max() < tovrel.level_count(3.0)


@pytest.mark.parametrize(
    "pair, smoothed, sigma, wtreg",
    [
        ("camera", "smooth.png", 1.0, 0),
        ("coffee", "smooth_epf.png", 2.5, 20),
        ("astronaut", "smooth_cvl0.png", 0.5, 1000),
        ("tiny_w7h5", "smooth.png", 30.0, 1),
    ],
)
def test_other_settings_match_the_command_line(tmp_path, shared_data, pair, smoothed, sigma, wtreg):
    folder = shared_data / "pairs" / pair
    assert_same_as_tool(tmp_path, folder / "ori.png", folder / smoothed, sigma, wtreg)


def bad_inputs():
    """Awkward files and mismatched pairs that OpenCV decodes, as (original, smoothed) paths."""
    bad = DATA / "bad"
    if not bad.is_dir():
        return [pytest.param(None, None, marks=pytest.mark.skip(reason=NO_DATA))]
    files = [f for f in sorted(bad.iterdir()) if f.is_file() and f.suffix not in (".md", ".json")]
    cases = [pytest.param(f, f, id=f.name) for f in files]
    for folder in sorted(bad.glob("pair_*")):
        ori, smooth = sorted(folder.glob("ori.*"))[0], folder / "smooth.png"
        cases.append(pytest.param(ori, smooth, id=folder.name))
    return cases


@pytest.mark.shared_data
@pytest.mark.parametrize("ori_path, smooth_path", bad_inputs())
def test_awkward_files_are_refused_exactly_when_the_tool_refuses_them(
    tmp_path, ori_path, smooth_path
):
    try:
        arrays = [cv2.imread(str(path), cv2.IMREAD_UNCHANGED) for path in (ori_path, smooth_path)]
    except cv2.error:
        arrays = [None]
    if any(array is None for array in arrays):
        pytest.skip("OpenCV does not decode it, so it never reaches the module")
    status, err = run_tool_into(tmp_path, ori_path, smooth_path)
    if status == 0:
        assert_module_matches_tool_files(tmp_path, *arrays)
    else:
        with pytest.raises(ValueError):
            tovrel.select_blur_levels(*arrays)


def colour(rows=5, cols=7, dtype=np.uint8):
    return np.arange(rows * cols * 3).reshape(rows, cols, 3).astype(dtype)


GREY = colour()[:, :, 0].copy()
HUGE = np.broadcast_to(np.zeros((1, 1, 3), np.uint8), (100_000, 100_000, 3))  # no real pixels

REFUSALS = [
    # (case, original, smoothed, sigma, wtreg, exception, message)
    ("16-bit", colour(dtype=np.uint16), colour(dtype=np.uint16), 3.0, 4, ValueError, "uint16"),
    ("signed 8-bit", colour(dtype=np.int8), colour(), 3.0, 4, ValueError, "int8"),
    ("float", colour(), colour(dtype=np.float32), 3.0, 4, ValueError, "float32"),
    ("translucent alpha", np.zeros((5, 7, 4), np.uint8), np.zeros((5, 7, 4), np.uint8), 3.0, 4,
     ValueError, "4 channels; only grey (1 channel) and colour (3 channels) images are supported, "
     "without alpha; its alpha channel is not fully opaque: flatten the image onto a background"),
    ("two channels", colour()[:, :, :2], colour()[:, :, :2], 3.0, 4, ValueError, "2 channels"),
    ("one axis", GREY[0], GREY[0], 3.0, 4, ValueError, "1 dimension"),
    ("four axes", colour()[None], colour()[None], 3.0, 4, ValueError, "4 dimension"),
    ("empty", colour()[:0], colour()[:0], 3.0, 4, ValueError, "empty"),
    ("no columns", GREY[:, :0], GREY[:, :0], 3.0, 4, ValueError, "empty"),
    ("size", colour(5, 7), colour(7, 5), 3.0, 4, ValueError, "is 7x5 pixels but smoothed is 5x7"),
    ("channels", colour(), GREY, 3.0, 4, ValueError, "same channels"),
    ("not a number", GREY, GREY, float("nan"), 4, ValueError, "sigma nan"),
    ("no level", GREY, GREY, -1.0, 4, ValueError, "gives no blur level"),
    ("beyond float", GREY, GREY, 1e300, 4, ValueError, "sigma inf"),
    ("more levels than uint16 holds", GREY, GREY, 30000.0, 4, ValueError,
     "sigma 30000 gives 90001 blur levels; levels come back as uint16"),
    ("one level", GREY, GREY, 0.0, 4, tovrel.Error, "Number of labels must be >= 2"),
    ("negative weight", GREY, GREY, 3.0, -1, tovrel.Error, "Non-submodular"),
    ("weight too large", GREY, GREY, 3.0, 10**12, tovrel.Error, "GCO_MAX_ENERGYTERM"),
    ("memory", HUGE, HUGE, 3.0, 4, MemoryError, "100000x100000 pixels; with 10 blur levels"),
]


@pytest.mark.parametrize(
    "original, smoothed, sigma, wtreg, exception, message",
    [pytest.param(*case[1:], id=case[0]) for case in REFUSALS],
)
def test_refusals(original, smoothed, sigma, wtreg, exception, message):
    with pytest.raises(exception, match=re.escape(message)):
        tovrel.select_blur_levels(original, smoothed, sigma, wtreg)


WRONG_TYPES = [
    # (call, exception's whole message)
    (lambda: tovrel.select_blur_levels(GREY.tolist(), GREY), "original must be a NumPy array, not list"),
    (lambda: tovrel.select_blur_levels(GREY, b"..."), "smoothed must be a NumPy array, not bytes"),
    (lambda: tovrel.select_blur_levels(GREY, GREY, "3"), "sigma must be a number, not str"),
    (lambda: tovrel.select_blur_levels(GREY, GREY, wtreg=4.0), "wtreg must be an integer, not float"),
    (lambda: tovrel.select_blur_levels(GREY, GREY, wtreg=np.float32(4)),
     "wtreg must be an integer, not numpy.float32"),
    (lambda: tovrel.select_blur_levels(GREY, GREY, progress=1),
     "progress must be callable or None, not int"),
    (lambda: tovrel.select_blur_levels(GREY, GREY, threads=2.0), "threads must be an integer, not float"),
    (lambda: tovrel.select_blur_levels(GREY, GREY, threads="2"), "threads must be an integer, not str"),
    (lambda: tovrel.l0_smooth(GREY.tolist()), "image must be a NumPy array, not list"),
    (lambda: tovrel.l0_smooth(GREY, lam=None), "lam must be a number, not NoneType"),
    (lambda: tovrel.l0_smooth(GREY, kappa="2"), "kappa must be a number, not str"),
    (lambda: tovrel.l0_smooth(GREY, threads=3.0), "threads must be an integer, not float"),
    (lambda: tovrel.label_map(GREY.tolist(), 3.0), "levels must be a NumPy array, not list"),
    (lambda: tovrel.label_map(GREY, "3"), "sigma must be a number, not str"),
    (lambda: tovrel.level_count(1j), "sigma must be a number, not complex"),
]  # fmt: skip


@pytest.mark.parametrize("call, message", WRONG_TYPES)
def test_a_wrong_type_is_one_line_naming_the_argument(call, message):
    # pybind11's own error would list every argument given, whole arrays included.
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


def test_numbers_of_other_types_are_taken_as_python_numbers():
    expected = tovrel.select_blur_levels(GREY, GREY, 2.0, 3)
    for sigma, wtreg in ((2, np.int64(3)), (np.float32(2), np.uint8(3)), (2.0, True + 2)):
        for result, wanted in zip(tovrel.select_blur_levels(GREY, GREY, sigma, wtreg), expected):
            np.testing.assert_array_equal(result, wanted)


@pytest.mark.parametrize(
    "wtreg, exception, message",
    [
        (10**12, tovrel.Error, "wtreg 1000000000000 is too large: sigma 3 gives 10 blur level(s), "
         "so the smoothness terms reach 81000000000000, above 10000000; wtreg may be at most "
         "123456\n"),
        (-(2**40), tovrel.Error, f"wtreg {-(2**40)} is negative"),
        (5 * 10**18, tovrel.Error, "wtreg 5000000000000000000 is too large: sigma 3 gives 10 blur "
         "level(s), so the smoothness terms reach more than 9223372036854775807,"),
        (10**30, ValueError, f"wtreg {10**30} is out of range: it must fit in 64 bits"),
    ],
)  # fmt: skip
def test_a_refused_wtreg_is_quoted_as_given(wtreg, exception, message):
    with pytest.raises(exception) as raised:
        tovrel.select_blur_levels(GREY, GREY, 3.0, wtreg)
    assert str(raised.value).startswith(message)


THREADS_REFUSAL = (
    " is not a thread count: give 1 for one thread, N for N threads (at most 1024) "
    "or 0 for every core"
)


@pytest.mark.parametrize(
    "threads, message",
    [
        (-1, "threads -1" + THREADS_REFUSAL),
        (1025, "threads 1025" + THREADS_REFUSAL),
        (-(2**63), f"threads {-(2**63)}" + THREADS_REFUSAL),
        (2**64, f"threads {2**64} is out of range: it must fit in 64 bits"),
    ],
)  # fmt: skip
def test_a_refused_thread_count_is_one_line(threads, message):
    with pytest.raises(ValueError) as raised:
        tovrel.select_blur_levels(GREY, GREY, threads=threads)
    assert str(raised.value) == message


def test_no_threads_is_every_core():
    assert tovrel._tovrel._thread_count(0) == os.cpu_count()
    assert tovrel._tovrel._thread_count(np.int64(5), "--threads") == 5


@pytest.fixture(scope="module")
def two_megapixels():
    """A 2048x1024 pair tiled from the sample: 2^21 pixels, the smallest image whose labelling is
    split among threads (tiles keep the photo's texture, which labels in seconds)."""
    return tuple(
        np.ascontiguousarray(np.tile(read(COFFEE / f"{role}.png"), (3, 4, 1))[:1024, :2048])
        for role in ("ori", "smooth"))


def test_every_thread_count_gives_the_same_result(two_megapixels):
    expected = tovrel.select_blur_levels(*two_megapixels)
    for threads in (2, 3):
        results = tovrel.select_blur_levels(*two_megapixels, threads=threads)
        for result, wanted in zip(results, expected):
            np.testing.assert_array_equal(result, wanted, err_msg=f"threads={threads}")


def test_the_smoother_gives_the_same_image_on_every_thread_count():
    photo = read(COFFEE / "ori.png")[:90, :130]
    expected = tovrel.l0_smooth(photo)
    for threads in (2, 3, 0):
        np.testing.assert_array_equal(tovrel.l0_smooth(photo, threads=threads), expected)
    with pytest.raises(ValueError, match="threads -1 is not a thread count"):
        tovrel.l0_smooth(photo, threads=-1)


def test_an_opaque_alpha_channel_is_left_out_with_a_warning():
    opaque = np.dstack([colour(), np.full((5, 7), 255, np.uint8)])
    with pytest.warns(UserWarning, match="smoothed has an alpha channel that is fully opaque"):
        adjusted, levels = tovrel.select_blur_levels(colour(), opaque)
    expected_adjusted, expected_levels = tovrel.select_blur_levels(colour(), colour())
    np.testing.assert_array_equal(adjusted, expected_adjusted)
    np.testing.assert_array_equal(levels, expected_levels)


# Within the int range, where the tool reads wtreg as it is given.
@pytest.mark.parametrize("sigma, wtreg", [(0.0, 4), (3.0, -1), (3.0, 10**6)])
def test_optimiser_errors_carry_the_command_lines_message(tmp_path, sigma, wtreg):
    with pytest.raises(tovrel.Error) as raised:
        tovrel.select_blur_levels(GREY, GREY, sigma, wtreg)
    assert isinstance(raised.value, RuntimeError)
    cv2.imwrite(str(tmp_path / "grey.png"), GREY)
    grey = tmp_path / "grey.png"
    status, err = run_tool(grey, grey, tmp_path / "out.png", tmp_path / "l.png", sigma, wtreg)
    assert status == 1
    # The tool names the values in a sentence, then gives the optimiser's message as it is; the
    # module says the same, without the tool's prefix.
    sentence, kept = [line for line in err.splitlines() if not line.startswith("tovrel: warning:")]
    assert sentence.startswith("tovrel: ") and sentence.count("tovrel: ") == 1
    assert str(raised.value) == sentence.removeprefix("tovrel: ") + "\n" + kept


@pytest.fixture(scope="module")
def coffee_crop():
    return read(COFFEE / "ori.png")[100:220, 200:360], read(COFFEE / "smooth.png")[100:220, 200:360]


LAYOUTS = {
    # name: (view of an H x W x 3 image, whether the module needs a copy to read it)
    "rows apart": (lambda a: np.pad(a, ((0, 0), (0, 9), (0, 0)))[:, :-9], False),
    "read-only": (lambda a: np.lib.stride_tricks.as_strided(a, writeable=False), False),
    "column order": (np.asfortranarray, True),
    "upside down": (lambda a: a[::-1], True),
    "every other column": (lambda a: np.repeat(a, 2, axis=1)[:, ::2], True),
    "channels reversed": (lambda a: a[:, :, ::-1], True),
    "grey H x W": (lambda a: a[:, :, 1], True),
    "grey H x W x 1": (lambda a: a[:, :, 1:2], True),
    "grey packed": (lambda a: np.ascontiguousarray(a[:, :, 1]), False),
    "one row repeated (row stride 0)": (lambda a: np.broadcast_to(a[:1], a.shape), True),
    "one column repeated (pixel stride 0)": (lambda a: np.broadcast_to(a[:, :1], a.shape), True),
    "rows one byte apart (stride 3 W + 1)": (
        lambda a: np.pad(a.reshape(a.shape[0], -1), ((0, 0), (0, 1)))[:, :-1].reshape(a.shape),
        False,
    ),
}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_any_layout_gives_the_result_of_a_packed_copy(coffee_crop, layout):
    view, copied = LAYOUTS[layout]
    original, smoothed = (view(image) for image in coffee_crop)
    smoothed_before = smoothed.copy()
    tracemalloc.start()
    try:
        adjusted, levels = tovrel.select_blur_levels(original, smoothed)
        allocated = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    expected = tovrel.select_blur_levels(*map(np.ascontiguousarray, (original, smoothed)))
    np.testing.assert_array_equal(adjusted, expected[0])
    np.testing.assert_array_equal(levels, expected[1])
    assert adjusted.shape == smoothed.shape and adjusted.dtype == np.uint8
    assert levels.shape == smoothed.shape[:2] and levels.dtype == np.uint8
    assert adjusted.flags.c_contiguous and adjusted.flags.writeable
    assert not np.shares_memory(adjusted, smoothed)
    np.testing.assert_array_equal(smoothed, smoothed_before)
    # NumPy reports its allocations to tracemalloc; the results come from OpenCV's allocator.
    assert (allocated >= original.size) == copied, allocated


def test_progress_reports_each_phase_and_move_and_can_cancel(coffee_crop):
    original, smoothed = coffee_crop
    reports = []
    expected = tovrel.select_blur_levels(original, smoothed)
    adjusted, levels = tovrel.select_blur_levels(
        original, smoothed, progress=lambda *report: reports.append(report)
    )
    np.testing.assert_array_equal(adjusted, expected[0])
    np.testing.assert_array_equal(levels, expected[1])
    phases = [phase for phase, move, _ in reports if move == 0]
    assert phases == ["levels", "labelling", "composition"]
    moves = [move for phase, move, _ in reports if phase == "labelling" and move > 0]
    assert moves == list(range(1, len(moves) + 1)) and 45 <= len(moves) <= 90
    assert {most for _, _, most in reports} == {90}

    class Cancelled(Exception):
        pass

    def cancel(phase, move, most):
        if move == 3:
            raise Cancelled(phase)

    smoothed_before = smoothed.copy()
    with pytest.raises(Cancelled, match="labelling"):
        tovrel.select_blur_levels(original, smoothed, progress=cancel)
    np.testing.assert_array_equal(smoothed, smoothed_before)


def test_levels_beyond_255_come_back_as_uint16(tmp_path):
    # A hard edge that the original has blurred: wide levels are chosen along it.
    smoothed = np.zeros((6, 8), np.uint8)
    smoothed[:, 4:] = 255
    original = cv2.GaussianBlur(smoothed, (0, 0), 1.5)
    sigma = 85.0  # 256 levels; 84.6 gives 255
    assert (tovrel.level_count(84.6), tovrel.level_count(sigma)) == (255, 256)
    assert tovrel.select_blur_levels(original, smoothed, 84.6)[1].dtype == np.uint8
    adjusted, levels = tovrel.select_blur_levels(original, smoothed, sigma)
    assert levels.dtype == np.uint16 and levels.shape == smoothed.shape
    assert 0 < levels.max() < 256
    # The tool's label map is all 0 beyond 255 levels; its adjusted image is the same.
    cv2.imwrite(str(tmp_path / "ori.png"), original)
    cv2.imwrite(str(tmp_path / "smooth.png"), smoothed)
    status, err = run_tool_into(tmp_path, tmp_path / "ori.png", tmp_path / "smooth.png", sigma)
    assert status == 0, err
    np.testing.assert_array_equal(adjusted, read(tmp_path / "adjusted.png"))
    np.testing.assert_array_equal(tovrel.label_map(levels, sigma), read(tmp_path / "levels.png"))
    np.testing.assert_array_equal(tovrel.label_map(np.full((2, 3), 300, np.uint16), 100.0), 0)


def test_label_map_is_the_tools_scale_and_refuses_other_arrays():
    levels = np.array([[0, 1], [9, 4]], np.uint8)
    np.testing.assert_array_equal(tovrel.label_map(levels, 3.0), levels * 25)
    np.testing.assert_array_equal(tovrel.label_map(levels, 30.0), levels * 2)  # 91 levels
    with pytest.raises(TypeError):  # the map depends on sigma, which has no default here
        tovrel.label_map(levels)
    with pytest.raises(ValueError, match="holds level 9, but sigma 2 gives only 7 levels"):
        tovrel.label_map(levels, 2.0)
    for wrong in (levels.astype(np.int32), levels[None], levels[0]):
        with pytest.raises(ValueError, match="H x W uint8"):
            tovrel.label_map(wrong, 3.0)
    assert tovrel.level_count(3) == 10 and tovrel.level_count(2.5) == 8


@pytest.mark.parametrize("call", ["select_blur_levels", "l0_smooth"])
def test_threads_run_while_a_call_works(coffee_crop, call):
    # With a switch interval this long, a thread gets the GIL from the main thread only when the
    # main thread blocks or releases it; the counter moves during the call only if the call does.
    original, smoothed = (np.tile(image, (2, 2, 1)) for image in coffee_crop)
    counter = 0
    running, stop = threading.Event(), threading.Event()

    def count():
        nonlocal counter
        running.set()
        while not stop.is_set():
            counter += 1
            time.sleep(0)  # blocks briefly, handing the GIL back

    interval = sys.getswitchinterval()
    sys.setswitchinterval(10.0)
    counting = threading.Thread(target=count)
    counting.start()
    try:
        running.wait()
        before = counter
        if call == "l0_smooth":
            tovrel.l0_smooth(original)
        else:
            tovrel.select_blur_levels(original, smoothed)
        during = counter - before
    finally:
        stop.set()
        counting.join()
        sys.setswitchinterval(interval)
    assert during > 0


FIXTURES = REPO / "tests" / "data"


@pytest.mark.parametrize("name", ["tiny", "row", "column"])
def test_l0_smooth_gives_the_published_results(name):
    # The fixtures' smooth.png came from a float64 port of the published method, lambda 0.02,
    # kappa 2.
    photo = read(FIXTURES / name / "ori.png")
    smoothed = tovrel.l0_smooth(photo)
    assert smoothed.shape == photo.shape and smoothed.dtype == np.uint8
    expected = read(FIXTURES / name / "smooth.png")
    assert np.abs(smoothed.astype(int) - expected).max() <= 1


@pytest.mark.parametrize("layout", LAYOUTS)
def test_l0_smooth_takes_any_layout(coffee_crop, layout):
    view, _ = LAYOUTS[layout]
    photo = view(coffee_crop[0][:40, :50])
    smoothed = tovrel.l0_smooth(photo, 0.05, 3.0)
    assert smoothed.shape == photo.shape and smoothed.flags.c_contiguous
    np.testing.assert_array_equal(smoothed, tovrel.l0_smooth(np.ascontiguousarray(photo), 0.05, 3.0))


L0_REFUSALS = [
    # id, image, lam, kappa, exception, message
    ("float", GREY.astype(np.float32), 0.02, 2.0, ValueError, "image has dtype float32"),
    ("four channels", np.zeros((4, 4, 4), np.uint8), 0.02, 2.0, ValueError, "image has 4 channels"),
    ("empty", np.zeros((0, 4), np.uint8), 0.02, 2.0, ValueError, "image is empty"),
    ("lam 0", GREY, 0.0, 2.0, ValueError, "lambda 0 must be a finite number above 0"),
    ("kappa 1", GREY, 0.02, 1.0, ValueError, "kappa 1 must be a finite number above 1"),
    ("memory", HUGE, 0.02, 2.0, MemoryError, "the image is 100000x100000 pixels; the run needs"),
]


@pytest.mark.parametrize(
    "image, lam, kappa, exception, message",
    [pytest.param(*case[1:], id=case[0]) for case in L0_REFUSALS],
)
def test_l0_smooth_refusals(image, lam, kappa, exception, message):
    with pytest.raises(exception, match=re.escape(message)):
        tovrel.l0_smooth(image, lam, kappa)


def resident_bytes():
    return int(Path("/proc/self/statm").read_text().split()[1]) * 4096


def test_repeated_calls_keep_no_references_or_memory():
    # Quick to label (the smoothed image is flat), with results of a real size.
    original = np.random.default_rng(1).integers(0, 256, (400, 600, 3), dtype=np.uint8)
    smoothed = np.full_like(original, 100)
    references = sys.getrefcount(original), sys.getrefcount(smoothed)

    def call_all_ways():
        adjusted, levels = tovrel.select_blur_levels(original, smoothed, 0.5)
        for result in (adjusted, levels):
            holders = sys.getrefcount(result.base)  # outside assert, which keeps a reference
            assert holders == 2  # the array and getrefcount's argument
        gone = weakref.ref(adjusted)
        del adjusted
        assert gone() is None
        with pytest.raises(ValueError):
            tovrel.select_blur_levels(original, smoothed[:-1])
        with pytest.raises(MemoryError):
            tovrel.select_blur_levels(HUGE, HUGE)
        with pytest.raises(tovrel.Error):
            tovrel.select_blur_levels(original, smoothed, 0.0)
        tovrel.label_map(levels, 0.5)

    for _ in range(3):
        call_all_ways()
    start = resident_bytes()
    for _ in range(40):
        call_all_ways()
    # Each call makes about 1 MB of results; keeping them would grow the process by 40 MB.
    assert resident_bytes() - start < 10 * 2**20
    assert (sys.getrefcount(original), sys.getrefcount(smoothed)) == references


def stub_parameters(function):
    """[(name, repr of the default or "")] of a function in the stub."""
    arguments, defaults = function.args.args, function.args.defaults
    padded = [""] * (len(arguments) - len(defaults)) + [repr(ast.literal_eval(d)) for d in defaults]
    return [(argument.arg, default) for argument, default in zip(arguments, padded)]


def test_the_stub_describes_the_module():
    compiled = tovrel._tovrel
    stub = ast.parse(Path(compiled.__file__).with_name("_tovrel.pyi").read_text())
    functions = {
        node.name: node
        for node in stub.body
        if isinstance(node, ast.FunctionDef) and not node.name.startswith("_")
    }
    assert sorted(functions) == sorted(set(tovrel.__all__) - {"Error", "__version__"})
    for name, function in functions.items():
        # pybind11 documents a function as "name(arg: type = default, ...) -> type\n\ndoc".
        signature, _, doc = getattr(compiled, name).__doc__.partition("\n\n")
        assert re.findall(r"(\w+): [\w.]+(?: = ([^,)]+))?", signature) == stub_parameters(function)
        assert " ".join(ast.get_docstring(function).split()) == " ".join(doc.split())
    error = next(node for node in stub.body if isinstance(node, ast.ClassDef))
    assert error.name == "Error" and tovrel.Error.__doc__ == ast.get_docstring(error)
