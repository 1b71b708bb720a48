#!/usr/bin/env python3
"""Writes the seed corpora of the fuzzers into fuzz/corpus/. The byte layouts are described at
the top of optimizer_fuzz.cpp and routine_fuzz.cpp. Run it again after changing a layout."""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


def i32(value):
    return list(struct.pack("<i", value))


# --- optimizer_fuzz -------------------------------------------------------------------------
def problem(width, height, labels_byte, data_mode, smooth_mode, cycles, initial=None):
    flags = data_mode | (smooth_mode << 2) | ((cycles - 1) << 4) | (0x40 if initial else 0)
    out = [width - 1, height - 1, labels_byte, flags]
    if initial:
        out += initial
    return out


def field_costs(width, height, labels):
    """Costs like the tool's: distance of a smooth field to each level, one byte each (x3)."""
    out = []
    for y in range(height):
        for x in range(width):
            value = 127 + 100 * math.sin(x / 2.0) * math.cos(y / 3.0)
            for l in range(labels):
                level = 255 * l / (labels - 1)
                out.append(min(255, int(abs(value - level))))
    return out


def optimizer_seeds():
    # 6 x 6, six labels, w = 4, two cycles: the tool's usual problem.
    write("optimizer", "field_6x6_w4", problem(6, 6, 4, 0, 0, 2) + field_costs(6, 6, 6) + [7])
    # 5 x 4, three labels, w = 1, three cycles, costs as u16.
    data = []
    for s in range(20):
        for l in range(3):
            data += list(struct.pack("<H", (s * 37 + l * 211) % 766))
    write("optimizer", "u16_5x4_w1", problem(5, 4, 1, 1, 0, 3) + data + [4])
    # A single row and a single column.
    write("optimizer", "row_6x1", problem(6, 1, 2, 0, 0, 2) + field_costs(6, 1, 4) + [5])
    write("optimizer", "column_1x6", problem(1, 6, 0, 0, 0, 2) + field_costs(1, 6, 2) + [10])
    write("optimizer", "single_site", problem(1, 1, 3, 0, 0, 1) + [9, 3, 0, 200, 1] + [3])
    # One label: refused by the constructor.
    write("optimizer", "one_label", problem(3, 3, 31, 0, 0, 1) + [0] * 9 + [7])
    # Negative weight: non-submodular; weight past the bound: too large.
    write("optimizer", "weight_minus_one", problem(4, 4, 2, 0, 0, 2) + field_costs(4, 4, 4) + [202])
    write("optimizer", "weight_past_bound", problem(4, 3, 3, 0, 0, 2) + field_costs(4, 3, 5) + [204])
    write("optimizer", "weight_at_bound_6", problem(3, 3, 4, 0, 0, 2) + field_costs(3, 3, 6) + [210])
    # Extreme data costs, through the selector and raw.
    sel = [224, 226, 0, 223, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 240] + i32(-7)
    write("optimizer", "extreme_costs", problem(4, 2, 1, 2, 0, 2) + sel + [0] * 9 + [8])
    raw = []
    for v in [-2**31, 2**31 - 1, 0, -1, 5, 2**30, -2**30, 765]:
        raw += i32(v)
    write("optimizer", "raw_costs", problem(2, 2, 0, 3, 1, 2) + raw + [0, 3, 3, 0])
    # Asymmetric small entries from a chosen start.
    start = [(s * 7) % 4 for s in range(12)]
    smooth = [0, 5, 6, 9, 3, 0, 4, 7, 1, 2, 0, 6, 8, 3, 2, 0]
    write("optimizer", "asymmetric_start",
          problem(4, 3, 2, 0, 1, 3, initial=start) + field_costs(4, 3, 4) + smooth)
    # Scaled entries near the bound, and a hugely negative diagonal: too far apart.
    write("optimizer", "scaled_near_bound",
          problem(3, 3, 1, 0, 2, 2) + field_costs(3, 3, 3) + [4, 0, 8, 8, 8, 0, 8, 8, 8, 0])
    write("optimizer", "far_apart_diagonal",
          problem(3, 2, 0, 0, 3, 1) + field_costs(3, 2, 2) + [231, 17, 17, 231])
    # Mixed pairs: a site outside the move whose terms with the move labels are too large.
    start = [2, 0, 1, 2, 1, 0]
    smooth = [16, 17, 233, 17, 16, 233, 233, 233, 16]
    write("optimizer", "mixed_too_large",
          problem(3, 2, 1, 0, 3, 1, initial=start) + field_costs(3, 2, 3) + smooth)


# --- routine_fuzz ---------------------------------------------------------------------------
def size_byte(rows, cols):
    return (rows - 1) + 8 * (cols - 1)


def samples(rows, cols, per_pixel, smooth):
    """rows x cols pixels of per_pixel bytes: a soft ramp, or its hard step when smooth."""
    out = []
    for y in range(rows):
        for x in range(cols):
            for c in range(per_pixel):
                if smooth:
                    value = 40 if x < cols // 2 else 200 - 30 * c
                else:
                    value = int(120 + 80 * math.tanh((x - cols / 2) / 1.5)) - 30 * c + (7 * y) % 11
                out.append(max(0, min(255, value)))
    return out


def pair(rows, cols, kind, channels=1, extra=None, srows=None, scols=None, ibytes=None,
         sbytes=None):
    """Size, kind and samples; ibytes / sbytes are the bytes per pixel (0 for an empty image)."""
    out = [size_byte(rows, cols), (1 if channels == 3 else 0) | (kind << 1)]
    if extra is not None:
        out.append(extra)
    ibytes = channels if ibytes is None else ibytes
    sbytes = channels if sbytes is None else sbytes
    out += samples(rows, cols, ibytes, False)
    out += samples(srows or rows, scols or cols, sbytes, True)
    return out


def routine_seeds():
    sigma3, sigma1, sigma_zero = 150, 50, 0
    write("routine", "grey_8x8_default", pair(8, 8, 0) + [sigma3, 32])
    write("routine", "colour_5x7_sigma1", pair(5, 7, 0, 3) + [sigma1, 8])
    write("routine", "windows_4x6", pair(4, 6, 4, 3) + [100, 16])
    write("routine", "single_pixel_huge_weight", pair(1, 1, 0) + [sigma3, 203])
    write("routine", "size_mismatch", pair(3, 4, 5, 1, size_byte(4, 3), 4, 3) + [sigma1, 8])
    write("routine", "channel_mismatch", pair(3, 3, 6, 3, sbytes=1) + [sigma1, 8])
    # Unusable pairs (OddPair): choice, name, bytes per original pixel, per smoothed pixel.
    for choice, name, ibytes, sbytes in [(0, "signed_original", 1, 1),
                                         (1, "signed_smoothed", 1, 1),
                                         (3, "empty_smoothed", 1, 0),
                                         (6, "u16_smoothed", 1, 2),
                                         (9, "four_channels", 4, 4)]:
        write("routine", name,
              pair(2, 3, 7, 1, choice, ibytes=ibytes, sbytes=sbytes) + [sigma1, 8])
    write("routine", "sigma_nan", pair(3, 3, 0) + [201, 8])
    write("routine", "sigma_inf", pair(3, 3, 0) + [202, 8])
    write("routine", "sigma_one_level", pair(3, 3, 0) + [sigma_zero, 8])
    write("routine", "sigma_minus_half", pair(3, 3, 0, 3) + [205, 8])
    write("routine", "sigma_39_levels", pair(6, 6, 0) + [211, 2])
    write("routine", "wtreg_minus_one", pair(4, 4, 0) + [sigma1, 200])
    write("routine", "wtreg_past_bound", pair(4, 4, 0, 3) + [sigma3, 207])
    write("routine", "wtreg_at_bound", pair(4, 4, 0, 3) + [sigma3, 206])


if __name__ == "__main__":
    optimizer_seeds()
    routine_seeds()
