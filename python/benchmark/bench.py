"""Times the Python module: whether threads overlap, and tovrel-batch's throughput.

    PYTHONPATH=build/python /usr/bin/python3 python/benchmark/bench.py [--copies N] [--skip-batch]

1. One call on samples/coffee alone, two calls one after the other, and two calls at once from
   two threads. The module releases the GIL, so on two free cores the two threads take about as
   long as one call.
2. tovrel-batch on N copies (default 16) of samples/coffee, on a local cluster of one worker and
   then of two: images per minute, the cluster's start included.
Prints figures only; nothing is checked. Times depend on what else the machine is doing.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import cv2

import tovrel

COFFEE = Path(__file__).resolve().parents[2] / "samples" / "coffee"


def seconds(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def time_threads(original, smoothed):
    def call():
        tovrel.select_blur_levels(original.copy(), smoothed.copy())

    def in_two_threads():
        threads = [threading.Thread(target=call) for _ in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    call()  # warm up: libraries loaded, pages touched
    one = seconds(call)
    serial = seconds(lambda: (call(), call()))
    parallel = seconds(in_two_threads)
    print(f"one call:                 {one:6.2f} s")
    print(f"two calls, one thread:    {serial:6.2f} s")
    print(f"two calls, two threads:   {parallel:6.2f} s  ({serial / parallel:.2f}x the one thread)")


def time_batch(copies, workers):
    with tempfile.TemporaryDirectory(prefix="tovrel-bench-") as work:
        in_dir = Path(work) / "in"
        in_dir.mkdir()
        for index in range(copies):
            shutil.copyfile(COFFEE / "ori.png", in_dir / f"coffee{index:02}.png")
            shutil.copyfile(COFFEE / "smooth.png", in_dir / f"coffee{index:02}.smooth.png")
        command = [sys.executable, "-m", "tovrel.batch", str(in_dir), str(Path(work) / "out")]
        start = time.perf_counter()
        subprocess.run(command + ["--workers", str(workers)], check=True, stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
    print(
        f"tovrel-batch, {copies} images, {workers} worker(s): {elapsed:6.1f} s, "
        f"{copies / elapsed * 60:5.1f} images per minute"
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--copies", type=int, default=16)
    parser.add_argument("--skip-batch", action="store_true")
    arguments = parser.parse_args()
    print(f"{os.cpu_count()} processors, load average {os.getloadavg()[0]:.2f}")
    original = cv2.imread(str(COFFEE / "ori.png"), cv2.IMREAD_UNCHANGED)
    smoothed = cv2.imread(str(COFFEE / "smooth.png"), cv2.IMREAD_UNCHANGED)
    time_threads(original, smoothed)
    if not arguments.skip_batch:
        for workers in (1, 2):
            time_batch(arguments.copies, workers)


if __name__ == "__main__":
    main()
