"""Tovrel: softens the over-sharp edges that edge-preserving smoothing leaves.

    adjusted, levels = tovrel.select_blur_levels(original, smoothed, sigma=3.0, wtreg=4)

takes uint8 arrays as cv2.imread gives them and returns the adjusted image and each pixel's
blur level, the same as the tovrel command on the same files.

    smoothed = tovrel.l0_smooth(photo, lam=0.02, kappa=2.0)

makes the smoothed image from a photo alone, as the tovrel-smooth command does. tovrel.batch runs a folder of
pairs on a Dask cluster (the tovrel-batch command).
"""

from ._tovrel import Error, __version__, l0_smooth, label_map, level_count, select_blur_levels

__all__ = ["Error", "__version__", "l0_smooth", "label_map", "level_count", "select_blur_levels"]
