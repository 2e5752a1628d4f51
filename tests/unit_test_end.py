"""The end of a unit-test program after a skip, on a loaded machine: many
runs of one test that skips (the AVX-512 rows on a processor without it),
eight at a time on two processors beside two busy loops, each of which must
end with status 0. A test that skips makes GoogleTest start a thread, and a
32-bit Windows program ended while that thread was still starting was killed
by SIGSEGV under Wine now and then (11 in 400 runs so, before the test
programs waited for it; see tests/unit_test_main.cpp). On a processor with
AVX-512 the row runs instead of skipping, and this checks only its end."""

import argparse
import concurrent.futures
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e"))
from harness import launcher_failed  # noqa: E402

SKIPPING_TEST = "Contract/GrayKernel.WritesTheWholeGrayOnEveryCallOnTheSameBuffers/Avx512"


def pinned(processors):
    return lambda: os.sched_setaffinity(0, processors)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--runner")
    parser.add_argument("--runs", type=int, default=400)
    args = parser.parse_args()
    processors = sorted(os.sched_getaffinity(0))[:2]
    command = ([args.runner] if args.runner else []) + [args.program, "--gtest_filter=" + SKIPPING_TEST]

    def run(_):
        # A run that Wine's launcher failed to start never ran the program:
        # it is started once more, as in every test under Wine.
        for _ in range(2):
            result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=300,
                                    preexec_fn=pinned(processors))
            if not (args.runner and launcher_failed(result.returncode, result.stdout, result.stderr)):
                return result
        return result

    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"], preexec_fn=pinned(processors))
            for _ in range(2)]
    try:
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            results = list(pool.map(run, range(args.runs)))
    finally:
        for loop in busy:
            loop.kill()
            loop.wait()
    failed = [result for result in results if result.returncode != 0]
    for result in failed[:3]:
        sys.stdout.buffer.write(b"status %d:\n%s%s\n" % (result.returncode, result.stdout, result.stderr))
    print("unit_test_end: %d of %d runs ended otherwise than with 0" % (len(failed), len(results)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
