#!/usr/bin/env python3
"""Times the rotation tool against `mutool clean -g` and qpdf, interleaved, and prints
the median, minimum and maximum wall time and peak memory of each, the ratios taken run
by run, the goals, and the cost per page over the document sizes.

    bench.py TURNLEAF WORKDIR RUNS DOCUMENT...

Each DOCUMENT is NAME=PATH[:PAGES]; PAGES (the page count) enables the cost per page.
Every round runs each command once, in an order that turns from round to round, so a
drift of the machine's speed reaches every command alike; a ratio is taken within each
round and the median of those is shown. One round before the counted ones warms the
file cache and is not counted.
"""
import os
import statistics
import subprocess
import sys
import time

# Goals, as ratios of Turnleaf's time to mutool's, by kind of document.
GOALS = {"refman": 0.65, "gen": 0.65, "annots": 0.70}


def run_once(argv):
    """Wall seconds and peak resident memory (MiB) of one run; the run must succeed."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    # qpdf exits with 3 when it only warned.
    if code != 0 and not (argv[0] == "qpdf" and code == 3):
        sys.exit("%s failed with %d: %s" % (" ".join(argv), code, err.strip()))
    return wall, usage.ru_maxrss / 1024.0


def commands(turnleaf, doc, out):
    return {
        "turnleaf": [turnleaf, "-inpdf", doc, "-outpdf", out],
        "mutool": ["mutool", "clean", "-g", doc, out],
        "qpdf": ["qpdf", doc, out, "--rotate=+0"],
    }


def spread(values, fmt):
    return (fmt % statistics.median(values)) + (" (" + fmt % min(values) + "-" + fmt % max(values) + ")")


def main():
    turnleaf, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    docs = []
    for arg in sys.argv[4:]:
        name, _, rest = arg.partition("=")
        path, _, pages = rest.partition(":")
        docs.append((name, path, int(pages) if pages else 0))

    tools = ["turnleaf", "mutool", "qpdf"]
    print("%d counted rounds per document, commands interleaved; time in seconds and peak in MiB as "
          "median (min-max)" % runs)
    print("%-12s %-9s %26s %24s %22s" % ("document", "tool", "time", "peak", "Turnleaf/tool"))
    per_page = []
    failed = []
    for name, path, pages in docs:
        out = os.path.join(work, "out.pdf")
        cmds = commands(turnleaf, path, out)
        times = {t: [] for t in tools}
        peaks = {t: [] for t in tools}
        ratios = {t: [] for t in tools}
        for round_no in range(runs + 1):
            order = tools[round_no % len(tools):] + tools[:round_no % len(tools)]
            got = {t: run_once(cmds[t]) for t in order}
            if round_no == 0:
                continue
            for t in tools:
                times[t].append(got[t][0])
                peaks[t].append(got[t][1])
                ratios[t].append(got["turnleaf"][0] / got[t][0])
        for t in tools:
            ratio = "" if t == "turnleaf" else spread(ratios[t], "%.2f")
            print("%-12s %-9s %26s %24s %22s" % (name, t, spread(times[t], "%.3f"), spread(peaks[t], "%.1f"), ratio))
        kind = "refman" if name == "refman" else name.rstrip("0123456789x")
        goal = GOALS.get(kind)
        ratio = statistics.median(ratios["mutool"])
        memory_ok = statistics.median(peaks["turnleaf"]) <= statistics.median(peaks["mutool"])
        verdict = []
        if goal is not None:
            verdict.append("time %.3fx mutool (goal %.2fx): %s" % (ratio, goal, "met" if ratio <= goal else "NOT met"))
        verdict.append("memory %s mutool's" % ("within" if memory_ok else "ABOVE"))
        print("%-12s %s" % ("", "; ".join(verdict)))
        if (goal is not None and ratio > goal) or not memory_ok:
            failed.append(name)
        if pages:
            per_page.append((name, pages, statistics.median(times["turnleaf"]) / pages * 1000.0))

    if per_page:
        print("\nTurnleaf's cost per page (median time / pages), ms:")
        for kind in ("gen", "annots"):
            rows = [r for r in per_page if r[0].startswith(kind)]
            if not rows:
                continue
            print("  " + ", ".join("%s %.4f" % (n, c) for n, _, c in rows))
            if len(rows) > 1:
                print("  %s: largest / smallest document's cost per page: %.2f (flat: 1)"
                      % (kind, rows[-1][2] / rows[0][2]))
    print("\ngoals not met: " + (", ".join(failed) if failed else "none"))


if __name__ == "__main__":
    main()
