#!/usr/bin/env python3
"""Sets one case's moves side by side: ours (`move_bench moves`), the baseline's (its
`move_bench record ... 0` table) and the classic's (../shared/data/classic/CASE.tsv), and
prints per move, per cycle and in all where the time goes, and what a given speed-up over the
baseline would ask of the costliest moves.

usage: per_move_table.py [--row] OURS_TSV BASE_RECORD CLASSIC_TSV [TARGET...]
TARGET: speed-ups over the baseline to work out (default 1.5 2). --row: one summary row for a
table of cases instead, for the first TARGET; `per_move_table.py --row [TARGET]` prints its
header.
"""
import re
import sys

ROW_HEADER = ("| case | MP | move sites per pixel | ours ms | 3e9754d ms | 3e9754d / ours | "
              "ours ns/site | 3e9754d ns/site | classic ns/site | first cycle grid-wide | "
              "changing no label | 5 costliest | in the move solver | {t}x asks of the 10 "
              "costliest | of all moves' max-flow |")


def read_ours(path):
    name, grid, moves = "", 0, []
    with open(path) as f:
        for line in f:
            found = re.match(r"# (\S+), (\d+) x (\d+) sites", line)
            if found:
                name, grid = found.group(1), int(found.group(2)) * int(found.group(3))
                continue
            cells = line.rstrip("\n").split("\t")
            if not cells[0].isdigit():
                continue
            moves.append(
                dict(move=int(cells[0]), cycle=int(cells[1]), alpha=int(cells[2]),
                     beta=int(cells[3]), sites=int(cells[4]), changed=int(cells[5]),
                     ms=float(cells[6]), maxflow=float(cells[7]), method=cells[8]))
    return name, grid, moves


def read_base(path):
    """Rows `| move | alpha | beta | sites | ms | ...` of a record table."""
    moves = []
    with open(path) as f:
        for line in f:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) >= 5 and cells[0].isdigit():
                moves.append((int(cells[1]), int(cells[2]), int(cells[3]), float(cells[4])))
    return moves


def read_classic(path):
    moves = []
    with open(path) as f:
        next(f)
        for line in f:
            c = line.split()
            moves.append((int(c[1]), int(c[2]), int(c[3]), float(c[5]), float(c[6])))
    return moves


def load(ours_path, base_path, classic_path):
    name, grid, ours = read_ours(ours_path)
    base = read_base(base_path)
    classic = read_classic(classic_path)
    for who, rows in (("baseline", base), ("classic", classic)):
        if len(rows) != len(ours) or any(
                r[:3] != (m["alpha"], m["beta"], m["sites"]) for r, m in zip(rows, ours)):
            sys.exit(f"{name}: the {who}'s moves differ from ours")
    for m, b, c in zip(ours, base, classic):
        m["base"] = b[3]
        m["classic"] = c[3] + c[4]
        m["classic_maxflow"] = c[4]
    return name, grid, ours


def total(moves, key):
    return sum(m[key] for m in moves)


def share(part, whole):
    return f"{100 * part / whole:.1f}%" if whole else "-"


def ns_per_site(moves, key):
    sites = total(moves, "sites")
    return f"{1e6 * total(moves, key) / sites:.1f}" if sites else "-"


def pseudoflow_moves(ours):
    return [m for m in ours if "pseudoflow" in m["method"]]


def groups(grid, ours):
    return [
        ("all", ours),
        ("first cycle, grid-wide", [m for m in ours if m["cycle"] == 0 and m["sites"] == grid]),
        ("changing no label", [m for m in ours if m["changed"] == 0]),
        ("changing no label after a max-flow",
         [m for m in ours if m["changed"] == 0 and m["method"] != "none"]),
        ("settled before the solver", [m for m in ours if m["method"] == "none"]),
        ("reaching pseudoflow", pseudoflow_moves(ours)),
    ] + [(f"the {k} costliest (ours)", costliest(ours, k)) for k in (1, 3, 5, 10)]


def costliest(ours, k):
    return sorted(ours, key=lambda m: -m["ms"])[:k]


def needed(ours, target, part, moves):
    """How much faster `moves`, whole or their time in the move solver, must be for the run to
    take the baseline's time / target; "no" where even no time at all would not be enough."""
    goal = total(ours, "base") / target
    cost = total(moves, part)
    room = goal - (total(ours, "ms") - cost)
    return f"{cost / room:.1f}x" if room > 0 else "no"


def report(grid, ours, targets):
    print("| move | cycle | alpha | beta | sites | changed | ours ms | ours max-flow ms | "
          "3e9754d ms | classic ms | classic max-flow ms | 3e9754d / ours | method |")
    print("|" + "---|" * 13)
    for m in ours:
        ratio = f"{m['base'] / m['ms']:.2f}" if m["ms"] > 0 else "-"
        print(f"| {m['move']} | {m['cycle'] + 1} | {m['alpha']} | {m['beta']} | {m['sites']} | "
              f"{m['changed']} | {m['ms']:.1f} | {m['maxflow']:.1f} | {m['base']:.1f} | "
              f"{m['classic']:.0f} | {m['classic_maxflow']:.0f} | {ratio} | {m['method']} |")

    print("\n| moves | count | move sites | ours ms | 3e9754d ms | classic ms | 3e9754d / ours |")
    print("|" + "---|" * 7)
    cycles = [(f"cycle {c + 1}", [m for m in ours if m["cycle"] == c])
              for c in sorted({m["cycle"] for m in ours})]
    for label, moves in cycles + [("all", ours)]:
        o, b = total(moves, "ms"), total(moves, "base")
        print(f"| {label} | {len(moves)} | {total(moves, 'sites')} | {o:.0f} | {b:.0f} | "
              f"{total(moves, 'classic'):.0f} | {b / o if o else 0:.2f} |")

    print("\n| moves | count | share of ours | share of 3e9754d | share of classic | "
          "ours ns/site | 3e9754d ns/site | classic ns/site |")
    print("|" + "---|" * 8)
    for label, moves in groups(grid, ours):
        print(f"| {label} | {len(moves)} | "
              + " | ".join(share(total(moves, k), total(ours, k)) for k in ("ms", "base", "classic"))
              + " | " + " | ".join(ns_per_site(moves, k) for k in ("ms", "base", "classic")) + " |")
    print(f"\nours in the move solver: {total(ours, 'maxflow'):.0f} of {total(ours, 'ms'):.0f} ms "
          f"({share(total(ours, 'maxflow'), total(ours, 'ms'))}); "
          f"{total(ours, 'sites') / grid:.1f} move sites per pixel")

    ks = (1, 3, 5, 10, 20, len(ours))
    print("\n| target over 3e9754d | run must take ms | faster | "
          + " | ".join(f"the {k} costliest" if k < len(ours) else "all moves" for k in ks)
          + " | the moves reaching pseudoflow |")
    print("|" + "---|" * (4 + len(ks)))
    for target in targets:
        for part, label in (("ms", "whole moves"), ("maxflow", "max-flow alone")):
            print(f"| {target}x | {total(ours, 'base') / target:.0f} | {label} | "
                  + " | ".join(needed(ours, target, part, costliest(ours, k)) for k in ks)
                  + f" | {needed(ours, target, part, pseudoflow_moves(ours))} |")


def row(name, grid, ours, target):
    o, b = total(ours, "ms"), total(ours, "base")
    shares = [share(total(moves, "ms"), o) for label, moves in groups(grid, ours)
              if label in ("first cycle, grid-wide", "changing no label",
                           "the 5 costliest (ours)")]
    print(f"| {name} | {grid / 1e6:.1f} | {total(ours, 'sites') / grid:.1f} | {o:.0f} | {b:.0f} | "
          f"{b / o:.2f} | " + " | ".join(ns_per_site(ours, k) for k in ("ms", "base", "classic"))
          + " | " + " | ".join(shares) + f" | {share(total(ours, 'maxflow'), o)} | "
          f"{needed(ours, target, 'ms', costliest(ours, 10))} | "
          f"{needed(ours, target, 'maxflow', ours)} |")


def main():
    args = sys.argv[1:]
    as_row = args[:1] == ["--row"]
    args = args[1:] if as_row else args
    if as_row and len(args) < 2:  # the header, for the target given or 1.5
        print(ROW_HEADER.format(t=float(args[0]) if args else 1.5) + "\n|" + "---|" * 15)
        return
    if len(args) < 3:
        sys.exit(__doc__)
    name, grid, ours = load(*args[:3])
    targets = [float(t) for t in args[3:]] or [1.5, 2.0]
    if as_row:
        row(name, grid, ours, targets[0])
    else:
        report(grid, ours, targets)


if __name__ == "__main__":
    main()
