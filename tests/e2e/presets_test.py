"""The one table of presets and targets, as the scripts read it: for a
CMake too old for presets (the Debian 11 root's, where scripts/package builds
the Linux release) scripts/presets.py folds each configure preset's
inheritance itself, and must give every cache variable and the toolchain
file as CMake's own reading of the preset has them. The targets' table and
the suite name presets that exist."""

import json
import os
import re
import subprocess

import harness

PRESETS_TOOL = os.path.join(harness.REPO, "scripts", "presets.py")


def presets_tool(*arguments):
    return subprocess.run(["/usr/bin/python3", PRESETS_TOOL, *arguments], capture_output=True, check=True,
                          text=True).stdout.splitlines()


def read_by_cmake(name):
    """The cache variables CMake sets for the configure preset, VAR=value."""
    text = subprocess.run([harness.Case.options.cmake, "--preset", name, "-N"], cwd=harness.REPO,
                          capture_output=True, check=True, text=True).stdout
    return sorted(f"{m.group(1)}={m.group(2)}" for m in re.finditer(r'^  (\w+)(?::\w+)?="(.*)"$', text, re.M))


class Presets(harness.Case):
    def setUp(self):
        with open(os.path.join(harness.REPO, "CMakePresets.json"), encoding="utf-8") as f:
            self.presets = json.load(f)

    def test_scripts_read_each_preset_as_cmake_does(self):
        for preset in self.presets["configurePresets"]:
            if preset.get("hidden"):
                continue
            with self.subTest(preset["name"]):
                arguments = presets_tool("cache-arguments", preset["name"], harness.REPO)
                self.assertEqual(sorted(a[2:] for a in arguments if a.startswith("-D")),
                                 read_by_cmake(preset["name"]))

    def test_the_table_names_presets_that_exist(self):
        configure = {p["name"] for p in self.presets["configurePresets"] if not p.get("hidden")}
        build = {p["name"] for p in self.presets["buildPresets"]}
        test = {p["name"] for p in self.presets["testPresets"] if not p.get("hidden")}
        table = self.presets["vendor"]["simdgray"]
        for name in table["suite"]:
            with self.subTest(suite=name):
                self.assertTrue({name} <= configure & build & test)
        for target, row in table["targets"].items():
            with self.subTest(target=target):
                self.assertTrue({target, row["release"]} <= configure & build)
                self.assertIn(target, table["suite"])


if __name__ == "__main__":
    harness.main("--cmake")
