"""tovrel-batch: every image pair of a folder through tovrel, one Dask task per pair.

A pair is an original NAME.EXT and its smoothed version NAME.smooth.EXT in IN_DIR, not in
subfolders; the original may have another extension (NAME.jpg beside NAME.smooth.png) when it is
the only NAME.* image. Each pair is run as the tovrel command runs it, with its checks, warnings
and messages: OUT_DIR/NAME.png and, with --levels, the label map OUT_DIR/NAME.levels.png, the same
bytes the command writes, and beside them the record OUT_DIR/NAME.tovrel (JSON): the settings, the
threads the pair ran on, the inputs' names and SHA-256 digests and the results' digests. All of a
pair's files are written in full under temporary names and renamed into place together once
complete; a failure leaves every existing file as it was.

A rerun skips a pair only when its record says its results were made with the same settings from
the same inputs and the results are still those recorded (the threads do not count: they change
nothing in the results); otherwise, or with --force, the pair is run again. So an interrupted
batch is resumed by running the same command again; after --force, without it, since the
interrupted run removes the records of the pairs it had not redone. A run without --levels removes
the NAME.levels.png an earlier run left, once its own results are in place. A pair that fails is
reported and the others go on. Pairs that would write the same results (NAME.png and
NAME.smooth.png beside NAME.jpg and NAME.smooth.jpg), a smoothed file without its original and
originals without a smoothed version are named and counted. The last line sums up.

With --smooth, an original without a smoothed version gets one first, as tovrel-smooth makes it
with its defaults: NAME.smooth.png beside it in IN_DIR, written in full under a temporary name
and renamed into place, so that a rerun finds the pair complete. Its task then runs the pair.

Without --scheduler the tasks run on a local cluster of --workers processes; with --scheduler
ADDRESS the Dask scheduler at that address runs them on its workers, which need the tovrel package
and must see IN_DIR and OUT_DIR under the same paths as this machine (a shared file system).
--threads N runs each pair's labelling (and its smoothing) on N threads, 0 on every core of its
worker's machine, as TOVREL_THREADS does for tovrel; the results are the same for every count. Settings that tovrel
would refuse for every pair (a sigma that gives fewer than 2 blur levels, a negative wtreg, a
wtreg above the optimiser's bound) are a usage error before any pair runs, and the scheduler is
reached before OUT_DIR is made. Exit status: 0 when every pair is done or skipped, 1 when any
failed or an original has no smoothed version, 2 for a usage error (an unreachable scheduler
included), 130 when interrupted.
"""

import argparse
import contextlib
import glob
import hashlib
import json
import logging
import os
import signal
import sys
import time
import uuid
from collections import defaultdict, namedtuple

import tovrel
from tovrel import _tovrel

SMOOTH_MARK = ".smooth."
RECORD_EXTENSION = ".tovrel"
USAGE_ERROR = 2
INTERRUPTED = 130

# Extensions of the images the tool reads, for telling originals from other files in IN_DIR.
IMAGE_EXTENSIONS = {
    "bmp", "dib", "jpeg", "jpg", "jpe", "jp2", "png", "webp", "pbm", "pgm", "ppm", "pxm", "pnm",
    "pfm", "sr", "ras", "tiff", "tif", "exr", "hdr", "pic",
}  # fmt: skip

Pair = namedtuple("Pair", "name original smoothed")


class Folder(namedtuple("Folder", "pairs refused unpaired")):
    """What IN_DIR holds: pairs to run, (name, reason) for each NAME whose pairs are refused
    before any run (pairs of the same NAME share one), and the originals without a smoothed
    version."""


def quoted(path):
    return f"'{path}'"


def is_image(file_name):
    return file_name.rpartition(".")[2].lower() in IMAGE_EXTENSIONS


def find_pairs(in_dir):
    """The pairs of in_dir, sorted by name, and what cannot be run (see Folder)."""
    files = sorted(entry.name for entry in os.scandir(in_dir) if entry.is_file())
    smoothed, originals = [], defaultdict(list)
    for file_name in files:
        name, mark, extension = file_name.rpartition(SMOOTH_MARK)
        if mark and name and extension:
            smoothed.append((name, file_name))
        elif is_image(file_name):
            originals[file_name.rpartition(".")[0]].append(file_name)

    found, refused, used = [], [], set()
    for name, smoothed_file in smoothed:
        same_extension = name + "." + smoothed_file.rpartition(SMOOTH_MARK)[2]
        candidates = originals.get(name, [])
        path = os.path.join(in_dir, smoothed_file)
        if same_extension in candidates:
            candidates = [same_extension]
        if len(candidates) == 1:
            used.add(candidates[0])
            found.append(Pair(name, os.path.join(in_dir, candidates[0]), path))
        elif not candidates:
            refused.append((name, f"no original beside {quoted(path)} (looked for {name}.*)"))
        else:
            used.update(candidates)
            others = ", ".join(quoted(os.path.join(in_dir, other)) for other in candidates)
            refused.append((name, f"several originals for {quoted(path)}: {others}; keep one"))

    # Pairs of the same NAME would write the same results: none of them is run.
    by_name = defaultdict(list)
    for pair in found:
        by_name[pair.name].append(pair)
    pairs = []
    for name, group in by_name.items():
        if len(group) == 1:
            pairs.extend(group)
            continue
        files = " and ".join(quoted(pair.smoothed) for pair in group)
        refused.append((name, f"{files} would write the same results; rename all but one"))
    unpaired = [
        os.path.join(in_dir, file_name)
        for group in originals.values()
        for file_name in group
        if file_name not in used
    ]
    return Folder(sorted(pairs), sorted(refused), sorted(unpaired))


def with_smoothing(folder):
    """The folder with each unpaired original paired with NAME.smooth.png beside it, which the
    pair's task makes first. Originals of a NAME that already has a pair, or a refusal, stay
    unpaired; several unpaired originals of one NAME are refused together."""
    taken = {pair.name for pair in folder.pairs} | {name for name, _ in folder.refused}
    by_name = defaultdict(list)
    for path in folder.unpaired:
        by_name[os.path.basename(path).rpartition(".")[0]].append(path)
    pairs, refused, unpaired = list(folder.pairs), list(folder.refused), []
    for name, originals in by_name.items():
        if name in taken:
            unpaired.extend(originals)
        elif len(originals) == 1:
            smoothed = os.path.join(os.path.dirname(originals[0]), name + SMOOTH_MARK + "png")
            pairs.append(Pair(name, originals[0], smoothed))
        else:
            refused.append((name, "several originals without a smoothed version: " +
                            ", ".join(map(quoted, originals)) + "; keep one"))  # fmt: skip
    return Folder(sorted(pairs), sorted(refused), sorted(unpaired))


def label_map_path(out_dir, name):
    return os.path.join(out_dir, name + ".levels.png")


def output_paths(out_dir, name, settings):
    """The files a pair's run writes: NAME.png, then NAME.levels.png when asked for."""
    paths = [os.path.join(out_dir, name + ".png")]
    if settings["levels"]:
        paths.append(label_map_path(out_dir, name))
    return paths


def record_path(out_dir, name):
    return os.path.join(out_dir, name + RECORD_EXTENSION)


def file_digest(path):
    """The SHA-256 of a file's content, or None when it cannot be read."""
    digest = hashlib.sha256()
    try:
        with open(path, "rb") as file:
            for block in iter(lambda: file.read(1 << 20), b""):
                digest.update(block)
    except OSError:
        return None
    return digest.hexdigest()


def input_identity(pair):
    return {
        role: {"file": os.path.basename(path), "sha256": file_digest(path)}
        for role, path in (("original", pair.original), ("smoothed", pair.smoothed))
    }


def record_text(settings, inputs, outputs, results, threads=1):
    """The record of a run: what it was given and the digests of what it wrote. The threads it
    ran on are noted apart from the settings: they change nothing in the results."""
    record = {
        "tovrel": tovrel.__version__,
        "settings": settings,
        "threads": threads,
        "inputs": inputs,
        "outputs": {
            os.path.basename(path): hashlib.sha256(data).hexdigest()
            for path, data in zip(outputs, results)
        },
    }
    return json.dumps(record, indent=2, sort_keys=True) + "\n"


def is_recorded(record_file, settings, inputs, outputs):
    """Whether the record says these outputs were made with these settings from these inputs,
    and the outputs are still the files it describes."""
    try:
        with open(record_file, encoding="utf-8") as file:
            record = json.load(file)
        recorded = record["outputs"]
        if record["settings"] != settings or record["inputs"] != inputs:
            return False
    except (OSError, ValueError, KeyError, TypeError):
        return False
    names = {os.path.basename(path): path for path in outputs}
    return set(recorded) == set(names) and all(
        file_digest(path) == recorded[name] for name, path in names.items()
    )


def forget_records_but(out_dir, pairs, done):
    """Removes the records of the pairs whose names are not in done, so that a rerun without
    --force redoes them; their results stay as they were."""
    for pair in pairs:
        if pair.name not in done:
            with contextlib.suppress(OSError):
                os.unlink(record_path(out_dir, pair.name))


def remove_stale_label_map(out_dir, name, settings):
    """Without --levels, removes the label map an earlier run with it left: it would not go with
    the result beside it."""
    if not settings["levels"]:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(label_map_path(out_dir, name))


def remove_temporaries(out_dir, pairs, settings):
    """Removes what runs stopped in the middle left: the files a run writes before it renames
    them into place, NAME.png.tmp-XXXXXX.png and the like."""
    with_levels = {**settings, "levels": True}  # an earlier run's as well as this one's
    for pair in pairs:
        for path in output_paths(out_dir, pair.name, with_levels) + [record_path(out_dir, pair.name)]:
            extension = path.rpartition(".")[2]
            for temporary in glob.glob(glob.escape(path) + ".tmp-??????." + extension):
                with contextlib.suppress(OSError):
                    os.unlink(temporary)


def run_pair(pair, out_dir, settings, force, smooth=False, threads=1):
    """One pair's task (with smooth, a missing smoothed version made first; both on `threads`
    threads, 0 for every core of the worker's machine): a dict of its status ("done", "skipped" or
    "failed"), the seconds it took, and the tools' warning and failure lines."""
    smoothing = {"warnings": [], "failure": []}
    if smooth and not os.path.exists(pair.smoothed):
        made = _tovrel._smooth_file(pair.original, pair.smoothed, threads)
        smoothing["warnings"], smoothing["failure"] = made
        if smoothing["failure"]:
            return {"status": "failed", "seconds": 0.0, **smoothing}
    outputs = output_paths(out_dir, pair.name, settings)
    record = record_path(out_dir, pair.name)
    inputs = input_identity(pair)
    result = {"status": "skipped", "seconds": 0.0, "warnings": [], "failure": []}
    if not force and is_recorded(record, settings, inputs, outputs):
        remove_stale_label_map(out_dir, pair.name, settings)  # one a stopped run may have left
        return result
    start = time.monotonic()
    warnings, failure = _tovrel._run_files(
        pair.original,
        pair.smoothed,
        outputs[0],
        outputs[1] if len(outputs) > 1 else None,
        settings["sigma"],
        settings["wtreg"],
        record,
        lambda results: record_text(settings, inputs, outputs, results, threads),
        threads,
    )
    if not failure:
        remove_stale_label_map(out_dir, pair.name, settings)
    result.update(
        status="failed" if failure else "done",
        seconds=time.monotonic() - start,
        warnings=smoothing["warnings"] + warnings,
        failure=failure,
    )
    return result


def first_line(error):
    return str(error).splitlines()[0] if str(error) else type(error).__name__


class UsageError(Exception):
    """A problem with the command's arguments, the scheduler's address among them."""


@contextlib.contextmanager
def connect(scheduler, workers, timeout):
    """A client of the given scheduler, or of a local cluster of worker processes."""
    from dask.distributed import Client, LocalCluster  # slow to import: only once it is needed

    if scheduler:
        try:
            client = Client(scheduler, timeout=timeout)
        except (ValueError, TypeError) as error:
            raise UsageError(
                f"{scheduler!r} is not a scheduler address like tcp://host:8786 ({first_line(error)})"
            ) from None
        except OSError as error:
            raise UsageError(f"cannot reach the scheduler {scheduler!r}: {first_line(error)}") from None
        with client:
            yield client
        return
    # The worker processes leave Ctrl-C to this one, which stops them as it closes the cluster;
    # they take the signal's disposition with them when they start.
    handler = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        cluster = LocalCluster(
            n_workers=workers,
            threads_per_worker=1,
            processes=True,
            # No dashboard; its HTTP server still starts, on a free port so as to meet no other
            # cluster's (the default port makes Dask warn when another cluster has it).
            dashboard_address=":0",
            # Errors that matter reach this process as failed tasks and are reported per pair;
            # what the workers log themselves, such as a worker shut down while the cluster
            # closes under load, is noise for the user.
            silence_logs=logging.CRITICAL,
        )
    finally:
        signal.signal(signal.SIGINT, handler)
    with cluster, Client(cluster) as client:
        try:
            yield client
        except KeyboardInterrupt:
            # Closing the cluster with tasks cut short makes its scheduler complain of them.
            logging.disable(logging.CRITICAL)
            raise


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="tovrel-batch",
        description=__doc__.split("\n\n", 1)[1],
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("in_dir", metavar="IN_DIR", help="NAME.EXT and NAME.smooth.EXT pairs")
    parser.add_argument("out_dir", metavar="OUT_DIR", help="the results (made if missing)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="a Dask scheduler (tcp://host:8786)")
    where.add_argument(
        "--workers",
        type=int,
        metavar="N",
        help="worker processes of the local cluster (default: one per processor, divided by "
        "--threads)",
    )
    parser.add_argument(
        "--threads",
        default="1",
        metavar="N",
        help="threads for each pair's labelling and smoothing: 1 (the default), N, or 0 for every "
        "core",
    )
    parser.add_argument(
        "--timeout",
        type=float,
        default=10.0,
        metavar="SECONDS",
        help="how long to try to reach the scheduler (default 10)",
    )
    parser.add_argument("--sigma", type=float, default=3.0, help="largest blur (default 3)")
    parser.add_argument("--wtreg", type=int, default=4, help="smoothness weight (default 4)")
    parser.add_argument("--levels", action="store_true", help="also write NAME.levels.png")
    parser.add_argument(
        "--smooth",
        action="store_true",
        help="first make NAME.smooth.png for each original without a smoothed version",
    )
    parser.add_argument(
        "--force", action="store_true", help="run every pair, also those recorded as done"
    )
    arguments = parser.parse_args(argv)
    check_values(arguments)
    return arguments


def check_threads(arguments):
    """Reads --threads as a whole number, refused (UsageError) where the tool would refuse it as
    TOVREL_THREADS; the threads it gives on this machine."""
    text = arguments.threads
    try:
        arguments.threads = int(text)
    except ValueError:
        raise UsageError(f"--threads {text!r} is not a whole number") from None
    try:
        return _tovrel._thread_count(arguments.threads, "--threads")
    except ValueError as error:
        raise UsageError(str(error)) from None


def check_values(arguments):
    """Refuses (UsageError) values that no pair could run with, before anything starts."""
    threads = check_threads(arguments)
    if arguments.workers is None:
        # As many threads in all as processors, each pair's labelling taking `threads`.
        arguments.workers = max(1, (os.cpu_count() or 1) // threads)
    if arguments.workers < 1:
        raise UsageError(f"--workers must be 1 or more, not {arguments.workers}")
    if not arguments.timeout > 0:
        raise UsageError(f"--timeout must be more than 0 seconds, not {arguments.timeout}")
    # The module's own check: what the tool would refuse in every pair for these settings alone.
    try:
        refusal = _tovrel._settings_refusal(arguments.sigma, arguments.wtreg)
    except ValueError as error:
        refusal = str(error)
    if refusal:
        raise UsageError(refusal)
    arguments.in_dir = os.path.abspath(arguments.in_dir)
    arguments.out_dir = os.path.abspath(arguments.out_dir)
    if not os.path.isdir(arguments.in_dir):
        raise UsageError(f"{arguments.in_dir!r} is not a folder")
    if os.path.exists(arguments.out_dir):
        if not os.path.isdir(arguments.out_dir):
            raise UsageError(f"OUT_DIR {arguments.out_dir!r} is not a folder")
        if os.path.samefile(arguments.in_dir, arguments.out_dir):
            raise UsageError("OUT_DIR must differ from IN_DIR: results would replace PNG originals")


def make_out_dir(out_dir):
    try:
        os.makedirs(out_dir, exist_ok=True)
    except OSError as error:
        raise UsageError(f"cannot make OUT_DIR {out_dir!r}: {error.strerror}") from None


def settings_of(arguments):
    """What makes a pair's results what they are, besides its inputs; the record keeps it."""
    return {"sigma": arguments.sigma, "wtreg": arguments.wtreg, "levels": arguments.levels}


def report(name, result):
    """Prints a pair's outcome: the tool's lines on standard error, the status on output."""
    for line in result["warnings"] + result["failure"]:
        print(line, file=sys.stderr, flush=True)
    if result["status"] == "done":
        print(f"done {name} ({result['seconds']:.1f} s)", flush=True)
    elif result["status"] == "skipped":
        print(f"skipped {name}: done before with the same settings and inputs", flush=True)
    else:
        print(f"tovrel-batch: {name} failed", file=sys.stderr, flush=True)


def report_refusals(folder, counts):
    for name, reason in folder.refused:
        counts["failed"] += 1
        print(f"tovrel-batch: {name} failed: {reason}", file=sys.stderr, flush=True)


def run_batch(arguments, folder, counts, done):
    """Runs the folder's pairs, counting their outcomes; the names of those done go into done."""
    settings = settings_of(arguments)
    with connect(arguments.scheduler, arguments.workers, arguments.timeout) as client:
        # Only once the scheduler answers: a batch that cannot start leaves no folder behind.
        make_out_dir(arguments.out_dir)
        report_refusals(folder, counts)
        futures = {
            client.submit(
                run_pair,
                pair,
                arguments.out_dir,
                settings,
                arguments.force,
                arguments.smooth,
                arguments.threads,
                key=f"tovrel-{pair.name}-{uuid.uuid4().hex}",
            ): pair.name
            for pair in folder.pairs
        }
        from dask.distributed import as_completed

        for future in as_completed(futures):
            name = futures[future]
            try:
                result = future.result()
            except Exception as error:  # the task itself was lost, e.g. with its worker
                result = {"status": "failed", "warnings": [], "failure": [
                    f"tovrel-batch: the task of {name} did not finish: {error}"]}  # fmt: skip
            counts[result["status"]] += 1
            if result["status"] == "done":
                done.add(name)
            report(name, result)


def main(argv=None):
    try:
        arguments = parse_arguments(argv)
    except UsageError as error:
        print(f"tovrel-batch: {error}", file=sys.stderr)
        return USAGE_ERROR
    folder = find_pairs(arguments.in_dir)
    if arguments.smooth:
        folder = with_smoothing(folder)
    if not (folder.pairs or folder.refused or folder.unpaired):
        print(f"tovrel-batch: no images in {arguments.in_dir!r}", file=sys.stderr)
        return 0

    start = time.monotonic()
    counts = {"done": 0, "skipped": 0, "failed": 0}
    done = set()
    try:
        if folder.pairs:
            run_batch(arguments, folder, counts, done)
        else:
            report_refusals(folder, counts)
    except UsageError as error:
        print(f"tovrel-batch: {error}", file=sys.stderr)
        return USAGE_ERROR
    except KeyboardInterrupt:
        remove_temporaries(arguments.out_dir, folder.pairs, settings_of(arguments))
        resume = "the same command"
        if arguments.force:
            # The pairs not redone yet still have records that a rerun would trust.
            forget_records_but(arguments.out_dir, folder.pairs, done)
            resume += " without --force"
        print(f"tovrel-batch: interrupted; {resume} resumes the batch", file=sys.stderr)
        return INTERRUPTED

    for path in folder.unpaired:
        print(f"tovrel-batch: unpaired original {quoted(path)}: no smoothed version beside it",
              file=sys.stderr)  # fmt: skip
    seconds = time.monotonic() - start
    print(
        f"tovrel-batch: {counts['done']} done, {counts['skipped']} skipped, "
        f"{counts['failed']} failed, {len(folder.unpaired)} unpaired in {seconds:.1f} s"
    )
    return 1 if counts["failed"] or folder.unpaired else 0


if __name__ == "__main__":
    sys.exit(main())
