"""A bounded run of a fuzzer that fails on any finding.

The fuzzer starts from its kept corpus (the loader's: tests/fuzz/corpus) and,
for the loader, from seeds made of the end-to-end fixtures, and writes what it finds new into a scratch corpus
in the build directory, never into the source tree. A crash, leak, timeout or
failed check leaves its input under <work>/findings/ and fails the run; rerun
the fuzzer on that file alone to reproduce it.

--refresh-corpus replaces the kept corpus with the smallest set of inputs that
covers what the kept corpus, the seeds and the scratch corpus cover together.
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

import harness  # noqa: E402

KEPT = os.path.join(HERE, "corpus")
DICTIONARY = os.path.join(HERE, "bmp.dict")
# Larger inputs only add pixels the kernel treats alike.
MAX_LEN = 4096


def write_seeds(directory, seeds):
    os.makedirs(directory, exist_ok=True)
    fixtures = harness.loader_inputs() if seeds == "bitmaps" else []
    for data in fixtures:
        name = hashlib.sha1(data).hexdigest()
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
    return len(fixtures)


def fuzz(fuzzer, work, seconds, kept, seeds_kind, dictionary, max_len):
    seeds = os.path.join(work, "seeds")
    scratch = os.path.join(work, "corpus")
    findings = os.path.join(work, "findings")
    for directory in (scratch, findings):
        os.makedirs(directory, exist_ok=True)
    count = write_seeds(seeds, seeds_kind)
    print(f"run_fuzzer: {count} seeds, {len(os.listdir(kept))} kept inputs, {seconds} s", flush=True)
    command = [fuzzer, f"-max_total_time={seconds}", f"-max_len={max_len}", "-timeout=10",
               "-rss_limit_mb=2048", "-print_final_stats=1", f"-artifact_prefix={findings}/"]
    command += [f"-dict={dictionary}"] if dictionary else []
    command += [scratch, kept, seeds]
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace")
    log = result.stdout
    # The whole log only when something went wrong; otherwise the figures.
    if result.returncode != 0:
        sys.stdout.write(log)
        print(f"run_fuzzer: FINDING (status {result.returncode}); input kept in {findings}")
        return 1
    for line in log.splitlines():
        if re.match(r"(stat::|Done \d+ runs|#\d+\s+DONE)", line):
            print(line)
    print(f"run_fuzzer: scratch corpus {len(os.listdir(scratch))} inputs, no findings")
    return 0


def refresh_corpus(fuzzer, work, kept, seeds_kind, max_len):
    seeds = os.path.join(work, "seeds")
    write_seeds(seeds, seeds_kind)
    merged = tempfile.mkdtemp(prefix="corpus-", dir=work)
    sources = [kept, seeds, os.path.join(work, "corpus")]
    subprocess.run([fuzzer, "-merge=1", f"-max_len={max_len}", merged]
                   + [d for d in sources if os.path.isdir(d)], check=True)
    shutil.rmtree(kept)
    shutil.move(merged, kept)
    print(f"run_fuzzer: kept corpus now {len(os.listdir(kept))} inputs")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fuzzer", required=True)
    parser.add_argument("--work", required=True, help="scratch directory in the build tree")
    parser.add_argument("--seconds", type=int, default=120)
    parser.add_argument("--refresh-corpus", action="store_true")
    parser.add_argument("--kept", default=KEPT, help="the kept corpus in the source tree")
    parser.add_argument("--seeds", choices=["bitmaps", "none"], default="bitmaps",
                        help="seeds made of the end-to-end fixtures, or none")
    parser.add_argument("--dict", default=DICTIONARY, help="the fuzzer's dictionary; empty for none")
    parser.add_argument("--max-len", type=int, default=MAX_LEN)
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    if args.refresh_corpus:
        return refresh_corpus(args.fuzzer, work, args.kept, args.seeds, args.max_len)
    return fuzz(args.fuzzer, work, args.seconds, args.kept, args.seeds, args.dict, args.max_len)


if __name__ == "__main__":
    sys.exit(main())
