#!/usr/bin/python3
"""What CMakePresets.json says, for the scripts: the one table of presets
and targets, so that no script names a build's options itself.

  presets.py suite
      the presets scripts/test builds and tests, one a line
  presets.py releases
      each target's name, its release preset and whether it is a Windows
      build (1 or 0), one target a line
  presets.py binary-dir PRESET
      the configure preset's build folder, relative to the source folder
  presets.py cache-arguments PRESET SOURCE
      the configure preset's generator, toolchain file and cache variables
      as cmake arguments, one a line, with ${sourceDir} as SOURCE: for a
      CMake too old to read presets (the Debian 11 root's 3.18)
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def load():
    with open(os.path.join(HERE, "..", "CMakePresets.json")) as f:
        return json.load(f)


def configure_preset(presets, name):
    """The preset with what it inherits folded in: each field and each cache
    variable its own, or else that of the first parent, in the order it
    names them, that has it, as CMake takes them."""
    by_name = {preset["name"]: preset for preset in presets["configurePresets"]}
    preset = by_name[name]
    parents = preset.get("inherits", [])
    sources = [preset] + [configure_preset(presets, parent)
                          for parent in ([parents] if isinstance(parents, str) else parents)]
    folded, cache = {}, {}
    for source in sources:
        for key, value in source.items():
            folded.setdefault(key, value)
        for key, value in source.get("cacheVariables", {}).items():
            cache.setdefault(key, value)
    folded.pop("inherits", None)
    folded["cacheVariables"] = cache
    return folded


def cache_arguments(presets, name, source):
    preset = configure_preset(presets, name)
    expand = lambda text: text.replace("${sourceDir}", source).replace("${presetName}", name)
    arguments = []
    if "generator" in preset:
        arguments += ["-G", preset["generator"]]
    if "toolchainFile" in preset:
        arguments.append("-DCMAKE_TOOLCHAIN_FILE=" + expand(preset["toolchainFile"]))
    for key, value in sorted(preset["cacheVariables"].items()):
        if isinstance(value, dict):
            value = value["value"]
        arguments.append(f"-D{key}={expand(value)}")
    return arguments


def main(command, *arguments):
    presets = load()
    table = presets["vendor"]["simdgray"]
    if command == "suite":
        lines = table["suite"]
    elif command == "releases":
        lines = [f"{name} {row['release']} {int(row['windows'])}" for name, row in table["targets"].items()]
    elif command == "binary-dir":
        (name,) = arguments
        lines = [configure_preset(presets, name)["binaryDir"].replace("${sourceDir}/", "").replace("${presetName}", name)]
    elif command == "cache-arguments":
        lines = cache_arguments(presets, *arguments)
    else:
        sys.exit(__doc__)
    for line in lines:
        print(line)


if __name__ == "__main__":
    main(*sys.argv[1:])
