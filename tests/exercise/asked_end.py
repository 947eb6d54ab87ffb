#!/usr/bin/env python3
"""A scripted run ends when asked (TESSEL_EXIT_AFTER_MS) whatever window is open: here the
question a start asks when the settings do not say the display's colour depth, with settings
of another section only and with none at all.

    tests/exercise/asked_end.py <build-dir> [out-dir]
"""
import os
import shutil
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))


def main():
    build = os.path.abspath(sys.argv[1])
    out = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(build, "asked-end"))
    failed = 0
    for name, settings in (("other-section", "[universe]\nhost=127.0.0.1\nport=1\n"), ("empty", "")):
        home = os.path.join(out, name)
        shutil.rmtree(home, ignore_errors=True)
        os.makedirs(os.path.join(home, "Messages"))
        shutil.copy(os.path.join(root, "data", "Messages", "default.tzm"), os.path.join(home, "Messages"))
        with open(os.path.join(home, "tessel.ini"), "w") as f:
            f.write(settings)
        env = dict(os.environ, TESSEL_HOME=home, QT_QPA_PLATFORM="offscreen", TESSEL_EXIT_AFTER_MS="1000",
                   SDL_AUDIODRIVER="dummy")
        # A generous cap for a loaded machine; without the end the run would go on for ever.
        try:
            subprocess.run([os.path.join(build, "bin", "tessel")], cwd=home, env=env, timeout=90,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            print("asked_end: %s: the program ended" % name)
        except subprocess.TimeoutExpired:
            print("asked_end: %s: FAILED: still running 90 s after its end was asked for" % name)
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
