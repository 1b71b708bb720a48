"""Tovrel: softens the over-sharp edges that edge-preserving smoothing leaves.

    adjusted, levels = tovrel.select_blur_levels(original, smoothed, sigma=3.0, wtreg=4)

takes uint8 arrays as cv2.imread gives them and returns the adjusted image and each pixel's
blur level, the same as the tovrel command on the same files. tovrel.batch runs a folder of
pairs on a Dask cluster (the tovrel-batch command).
"""

from ._tovrel import Error, __version__, label_map, level_count, select_blur_levels

__all__ = ["Error", "__version__", "label_map", "level_count", "select_blur_levels"]
