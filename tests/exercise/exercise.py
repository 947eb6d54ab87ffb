#!/usr/bin/env python3
"""The exerciser: tessel_tour offscreen against the demo universe, driven by exercise.script
(every menu item from the bar, every dialog walked, the world going on, a seeded random walk).
It passes only when the program ends by its own File → Exit, with no crash, no hang and, under
memcheck, no memory error.

    tests/exercise/exercise.py <build-dir> [out-dir] [--memcheck] [--walk-ms MS] [--seed N]

The plain run has glibc's heap checks on. The seed of the random walk is printed; --seed N
takes the same walk again. --memcheck runs the program under valgrind's memcheck, with the web
pane off and a shorter walk.
"""
import argparse
import glob
import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "tour"))
import tour  # noqa: E402

MALLOC_DEBUG = "/lib/x86_64-linux-gnu/libc_malloc_debug.so.0"


def main():
    a = argparse.ArgumentParser()
    a.add_argument("build")
    a.add_argument("out", nargs="?")
    a.add_argument("--memcheck", action="store_true")
    a.add_argument("--walk-ms", type=int)
    a.add_argument("--seed")
    args = a.parse_args()
    build = os.path.abspath(args.build)
    out = os.path.abspath(args.out or os.path.join(build, "exercise-memcheck" if args.memcheck else "exercise"))
    walk_ms = args.walk_ms if args.walk_ms is not None else (20000 if args.memcheck else 120000)
    env = {"DEMO_BUSY": "3", "TESSEL_WALK_MS": str(walk_ms)}
    if args.seed:
        env["TESSEL_SEED"] = args.seed
    logs = out + "-valgrind"
    if args.memcheck:
        os.makedirs(logs, exist_ok=True)
        for f in glob.glob(os.path.join(logs, "*.log")):
            os.remove(f)
        env["DEMO_WRAPPER"] = " ".join([
            "valgrind", "--tool=memcheck", "--error-exitcode=99", "--leak-check=no", "--num-callers=40",
            "--log-file=" + os.path.join(logs, "%p.log")])
        env["TESSEL_TOUR_NO_WEB"] = "1"
        # Regular expressions compiled to machine code are read by memcheck as uninitialised.
        env["QT_ENABLE_REGEXP_JIT"] = "0"
    else:
        # glibc checks each heap call (a double free, a write past a freed block) and fills
        # freed memory, so that a use after free shows at once.
        env.update({"MALLOC_CHECK_": "3", "MALLOC_PERTURB_": "165"})
        if os.path.exists(MALLOC_DEBUG):
            env["LD_PRELOAD"] = MALLOC_DEBUG
    os.environ.update(env)
    limit = walk_ms // 1000 + (900 if args.memcheck else 360)
    code, log = tour.run(build, out, script=os.path.join(here, "memcheck.script" if args.memcheck else "exercise.script"),
                         exit_after_ms=limit * 1000, limit_s=limit + 30)
    with open(os.path.join(out, "tessel.out"), encoding="latin-1") as f:
        said = f.read()
    seed = re.search(r"random walk, seed (\d+)", said)
    print("exercise: seed %s (--seed to walk it again)" % (seed.group(1) if seed else "not reached"))
    failed = []
    if code != 0:
        failed.append("tessel ended with status %d" % code)
    if "tour: menu 0 101 mouse" not in said:
        failed.append("the walk did not reach File, Exit")
    if args.memcheck:
        for path in sorted(glob.glob(os.path.join(logs, "*.log"))):
            with open(path, encoding="latin-1") as f:
                text = f.read()
            m = re.search(r"ERROR SUMMARY: (\d+) errors", text)
            if m and m.group(1) != "0":
                failed.append("memcheck found %s errors (%s)" % (m.group(1), path))
    print("exercise: output in %s" % os.path.join(out, "tessel.out"))
    for f in failed:
        print("exercise: FAILED: %s" % f)
    if not failed:
        print("exercise: passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
