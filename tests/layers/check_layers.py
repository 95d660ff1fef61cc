#!/usr/bin/env python3
"""check_layers.py COMPILE_COMMANDS: each layer of src/ can include the headers of the layers below it and of
no other. For every pair (layer, header of a layer) it preprocesses `#include "<header>"` with the compile
command of one of the layer's own sources, and fails when an allowed include is not found or a forbidden one
is."""

import json
import os
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent

# A layer: a source of its own whose compile command stands for the layer, one header of it, and the layers
# whose headers it may include (its own included).
LAYERS = {
    "common": ("src/common/text.cpp", "common/result.h", {"common"}),
    "net": ("src/net/url.cpp", "net/url.h", {"common", "net"}),
    "runtime": ("src/runtime/runtime.cpp", "runtime/runtime.h", {"common", "runtime"}),
    "platform": ("src/platform/page_script.cpp", "platform/shell.h", {"common", "runtime", "platform"}),
    "broker": ("src/broker/broker.cpp", "broker/broker.h", {"common", "net", "runtime", "platform", "broker"}),
    "hosted": ("src/hosted/workspace.cpp", "hosted/workspace.h", {"common", "net", "runtime", "platform", "hosted"}),
    "platform/linux": ("src/platform/linux/shell.cpp", "platform/linux/gobject.h",
                       {"common", "runtime", "platform", "platform/linux"}),
    "app": ("src/app/desktop.cpp", "app/desktop.h",
            {"common", "net", "runtime", "platform", "broker", "hosted", "app"}),
}


def command_for(entries, source):
    for entry in entries:
        if Path(entry["directory"], entry["file"]).resolve() == ROOT / source:
            command = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
            return entry["directory"], command
    sys.exit(f"check_layers: no compile command for {source}")


def preprocess(directory, command, probe):
    """The command, changed to preprocess `probe` alone: its source and output replaced, nothing compiled."""
    out = []
    skip = False
    for arg in command[:-1] if command[-1].endswith(".cpp") else command:
        if skip:
            skip = False
        elif arg in ("-o", "-MF", "-MT"):
            skip = True
        elif arg not in ("-c", "-MD") and not arg.endswith(".cpp"):
            out.append(arg)
    return subprocess.run(out + ["-E", "-o", os.devnull, str(probe)], cwd=directory, capture_output=True, text=True)


def main():
    entries = json.loads(Path(sys.argv[1]).read_text())
    faults = []
    with tempfile.TemporaryDirectory() as folder:
        for layer, (source, _, allowed) in LAYERS.items():
            directory, command = command_for(entries, source)
            for other, (_, header, _) in LAYERS.items():
                # The probe lies outside src/, so no header is found beside it.
                probe = Path(folder, "probe.cpp")
                probe.write_text(f'#include "{header}"\n')
                result = preprocess(directory, command, probe)
                missing = f"{header}: No such file or directory" in result.stderr
                if other in allowed and result.returncode != 0:
                    faults.append(f"{layer} cannot include {header}:\n{result.stderr}")
                elif other not in allowed and not missing:
                    faults.append(f"{layer} can include {header}, against the layers' direction")
    for fault in faults:
        print(f"check_layers: {fault}", file=sys.stderr)
    print(f"check_layers: {len(LAYERS) ** 2} includes tried, {len(faults)} against the rule")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
