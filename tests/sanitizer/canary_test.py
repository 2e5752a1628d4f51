"""The sanitized build must fail a run on a leak, on undefined behaviour and on
an access outside a block, and stop at the fault instead of going on."""

import argparse
import subprocess
import sys
import unittest

CANARY = None

# mode, what the sanitizer's report says, whether the run must stop at the
# fault (a leak is only found at exit)
CASES = [
    ("leak", b"LeakSanitizer: detected memory leaks", False),
    ("signed-overflow", b"runtime error: signed integer overflow", True),
    ("heap-overflow", b"AddressSanitizer: heap-buffer-overflow", True),
]


class Sanitizers(unittest.TestCase):
    def test_each_fault_fails_the_run(self):
        for mode, report, stops in CASES:
            with self.subTest(mode):
                result = subprocess.run([CANARY, mode], stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=60)
                self.assertIn(report, result.stderr)
                if stops:
                    self.assertNotIn(b"went on", result.stdout)
                self.assertNotEqual(result.returncode, 0)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--canary", required=True)
    args, rest = parser.parse_known_args()
    CANARY = args.canary
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
