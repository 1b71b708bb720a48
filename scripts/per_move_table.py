#!/usr/bin/env python3
"""Sets one case's moves side by side: ours (`move_bench moves`), the baseline's (its
`move_bench record ... 0` table) and the classic's (../shared/data/classic/CASE.tsv), and
prints per move, per cycle and in all where the time goes, and what a given speed-up over the
baseline would ask of the costliest moves.

usage: per_move_table.py OURS_TSV BASE_RECORD CLASSIC_TSV [TARGET...]
TARGET: speed-ups over the baseline to work out (default 1.5 2).
"""
import re
import sys


def read_ours(path):
    grid, moves = 0, []
    with open(path) as f:
        for line in f:
            found = re.match(r"# (\S+), (\d+) x (\d+) sites", line)
            if found:
                grid = int(found.group(2)) * int(found.group(3))
                continue
            cells = line.rstrip("\n").split("\t")
            if not cells[0].isdigit():
                continue
            moves.append(
                dict(move=int(cells[0]), cycle=int(cells[1]), alpha=int(cells[2]),
                     beta=int(cells[3]), sites=int(cells[4]), changed=int(cells[5]),
                     ms=float(cells[6]), maxflow=float(cells[7]), method=cells[8]))
    return grid, moves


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


def share(part, whole):
    return f"{100 * part / whole:.1f}%" if whole else "-"


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    grid, ours = read_ours(sys.argv[1])
    base = read_base(sys.argv[2])
    classic = read_classic(sys.argv[3])
    targets = [float(t) for t in sys.argv[4:]] or [1.5, 2.0]
    for name, rows in (("baseline", base), ("classic", classic)):
        if len(rows) != len(ours) or any(
                r[:3] != (m["alpha"], m["beta"], m["sites"]) for r, m in zip(rows, ours)):
            sys.exit(f"the {name}'s moves differ from ours")
    for m, b, c in zip(ours, base, classic):
        m["base"] = b[3]
        m["classic"] = c[3] + c[4]
        m["classic_maxflow"] = c[4]

    print("| move | cycle | alpha | beta | sites | changed | ours ms | ours max-flow ms | "
          "3e9754d ms | classic ms | classic max-flow ms | 3e9754d / ours | method |")
    print("|" + "---|" * 13)
    for m in ours:
        ratio = f"{m['base'] / m['ms']:.2f}" if m["ms"] > 0 else "-"
        print(f"| {m['move']} | {m['cycle'] + 1} | {m['alpha']} | {m['beta']} | {m['sites']} | "
              f"{m['changed']} | {m['ms']:.1f} | {m['maxflow']:.1f} | {m['base']:.1f} | "
              f"{m['classic']:.0f} | {m['classic_maxflow']:.0f} | {ratio} | {m['method']} |")

    def totals(label, moves):
        o = sum(m["ms"] for m in moves)
        b = sum(m["base"] for m in moves)
        c = sum(m["classic"] for m in moves)
        sites = sum(m["sites"] for m in moves)
        speed = f"{b / o:.2f}" if o else "-"
        print(f"| {label} | {len(moves)} | {sites} | {o:.0f} | {b:.0f} | {c:.0f} | {speed} |")

    print("\n| moves | count | move sites | ours ms | 3e9754d ms | classic ms | 3e9754d / ours |")
    print("|" + "---|" * 7)
    for cycle in sorted({m["cycle"] for m in ours}):
        totals(f"cycle {cycle + 1}", [m for m in ours if m["cycle"] == cycle])
    totals("all", ours)

    run = {k: sum(m[k] for m in ours) for k in ("ms", "maxflow", "base", "classic")}
    groups = [
        ("first cycle, grid-wide", [m for m in ours if m["cycle"] == 0 and m["sites"] == grid]),
        ("changing no label", [m for m in ours if m["changed"] == 0]),
        ("changing no label after a max-flow",
         [m for m in ours if m["changed"] == 0 and m["method"] != "none"]),
        ("settled before the solver", [m for m in ours if m["method"] == "none"]),
    ]
    by_cost = sorted(ours, key=lambda m: -m["ms"])
    for k in (1, 3, 5, 10):
        groups.append((f"the {k} costliest (ours)", by_cost[:k]))
    print("\n| moves | count | share of ours | share of 3e9754d | share of classic | "
          "ours ns/site | 3e9754d ns/site | classic ns/site |")
    print("|" + "---|" * 8)
    for label, moves in [("all", ours)] + groups:
        sites = sum(m["sites"] for m in moves)
        sums = {k: sum(m[k] for m in moves) for k in ("ms", "base", "classic")}
        per_site = [f"{1e6 * sums[k] / sites:.1f}" if sites else "-"
                    for k in ("ms", "base", "classic")]
        print(f"| {label} | {len(moves)} | {share(sums['ms'], run['ms'])} | "
              f"{share(sums['base'], run['base'])} | {share(sums['classic'], run['classic'])} | "
              + " | ".join(per_site) + " |")
    print(f"\nours in the move solver: {run['maxflow']:.0f} of {run['ms']:.0f} ms "
          f"({share(run['maxflow'], run['ms'])}); {sum(m['sites'] for m in ours) / grid:.1f} "
          "move sites per pixel")

    # With only the k costliest moves (ours) faster, or only their time in the move solver, how
    # much faster they must be for the whole run to take base / target; "no" where even taking
    # no time at all would not be enough.
    ks = (1, 3, 5, 10, 20, len(ours))
    print("\n| target over 3e9754d | run must take ms | faster | "
          + " | ".join(f"the {k} costliest" if k < len(ours) else "all moves" for k in ks) + " |")
    print("|" + "---|" * (3 + len(ks)))
    for target in targets:
        goal = run["base"] / target
        for part, label in (("ms", "whole moves"), ("maxflow", "max-flow alone")):
            needed = []
            for k in ks:
                cost = sum(m[part] for m in by_cost[:k])
                room = goal - (run["ms"] - cost)
                needed.append(f"{cost / room:.1f}x" if room > 0 else "no")
            print(f"| {target}x | {goal:.0f} | {label} | " + " | ".join(needed) + " |")

if __name__ == "__main__":
    main()
