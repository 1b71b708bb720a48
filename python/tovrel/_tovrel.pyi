# Types of the compiled part of the tovrel package; the docstrings are the module's own.
from collections.abc import Callable

import numpy as np
import numpy.typing as npt

__version__: str

class Error(RuntimeError):
    """The optimiser would refuse the problem: the values explained, then its own message."""

def select_blur_levels(
    original: npt.NDArray[np.uint8],
    smoothed: npt.NDArray[np.uint8],
    sigma: float = 3.0,
    wtreg: int = 4,
    progress: Callable[[str, int, int], object] | None = None,
    threads: int = 1,
) -> tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8] | npt.NDArray[np.uint16]]:
    """Softens the over-sharp edges that edge-preserving smoothing leaves.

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

    Raises TypeError, naming the argument, for an argument of another type, ValueError for arrays
    the command line would refuse, an unusable sigma, a wtreg beyond 64 bits and a negative or too
    large thread count, tovrel.Error when the optimiser would refuse the problem (fewer than two
    levels, a weight out of its range): the values explained as the tovrel command explains them,
    then on a second line the optimiser's own message, MemoryError when the run needs more memory
    than the system can give. The GIL is released while the routine works; neither array may change
    until it returns.
    """

def l0_smooth(
    image: npt.NDArray[np.uint8], lam: float = 0.02, kappa: float = 2.0, threads: int = 1
) -> npt.NDArray[np.uint8]:
    """Smooths a photo by L0 gradient minimisation: the smoothed image select_blur_levels takes.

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
    MemoryError when the run needs more memory than the system can give. The GIL is released while
    it works, and Ctrl-C ends it after the current round; the array may not change until it returns.
    """

def label_map(
    levels: npt.NDArray[np.uint8] | npt.NDArray[np.uint16], sigma: float
) -> npt.NDArray[np.uint8]:
    """The grey label map that the tovrel command writes.

    Level k becomes k * (255 // level_count(sigma)). `levels` is the H x W uint8 or uint16 array
    that select_blur_levels returned, and sigma the one it ran with: there is no default, since
    another sigma draws another map. Raises TypeError for an argument of another type, ValueError
    for another array or a level that sigma does not give.
    """

def level_count(sigma: float = 3.0) -> int:
    """The number of blur levels that sigma gives.

    trunc(sigma / 0.33333334 + 0.5) + 1, worked as the command line does. Raises ValueError for a
    sigma without a usable level count.
    """

def _settings_refusal(sigma: float, wtreg: int) -> str:
    """What the optimiser would refuse in (sigma, wtreg) for every image of two pixels or more."""

def _run_files(
    original: str,
    smoothed: str,
    out: str,
    levels: str | None,
    sigma: float,
    wtreg: int,
    record: str | None = None,
    record_text: Callable[[list[bytes]], str] | None = None,
    threads: int = 1,
) -> tuple[list[str], list[str]]:
    """The tovrel command's run on files, for tovrel-batch: (warnings, failure) as it prints them."""

def _thread_count(threads: int, name: str = "threads") -> int:
    """The threads that a count of them gives (0: every core), for tovrel-batch."""
