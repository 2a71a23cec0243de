#!/usr/bin/env python3
"""A two-point calibration (zero, then span) on the virtual sensor, timed from the first
prompt to the record, with nobody typing a parameter: ppmscope-sim in a gas with a time
constant of 20 s and an error of its own (80 ppm, 8 %), ppmscope-cli calibrate --yes, and
this script as the gas rig: each time the program asks for a gas, the script puts it on
the sensor (a line "gas PPM" into the simulator's standard input).

    python3 bench/calibration_bench.py --build build [--tau 20] [--stable-window S]
                                       [--cal-model standard] [--pdf]
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

PROMPT = re.compile(r"apply the gas of ([0-9.]+) ppm")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--tau", default="20")
    ap.add_argument("--stable-window", default=None,
                    help="seconds; by default the program's own default")
    ap.add_argument("--cal-model", default="standard")
    ap.add_argument("--pdf", action="store_true", help="also the certificate (ppmscope-certificate)")
    a = ap.parse_args()
    sim_bin = os.path.join(a.build, "src/sim/ppmscope-sim")
    cli_bin = os.path.join(a.build, "src/cli/ppmscope-cli")
    work = tempfile.mkdtemp(prefix="calbench-")
    link = os.path.join(work, "co2")
    record = os.path.join(work, "record.json")

    sim = subprocess.Popen([sim_bin, "--link", link, "--gas", "0", "--gas-tau-s", a.tau,
                            "--error", "80,8", "--cal-model", a.cal_model],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    sim.stdout.readline()  # the device path: it is ready
    args = [cli_bin, "--port", link, "--config-dir", work, "calibrate", "--procedure",
            "zero-span", "--point", "0", "--point", "2000", "--tolerance", "30,3", "--tag",
            "bench", "--technician", "bench", "--certificate", "BENCH-1", "--uncertainty", "2",
            "--expiry", "2099-12-31", "--yes", "--json", record]
    if a.stable_window:
        args += ["--stable-window", a.stable_window]
    if a.pdf:
        args += ["--pdf", os.path.join(work, "certificate.pdf")]
    cli = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
    first = None
    prompts = []
    for line in cli.stderr:
        m = PROMPT.search(line)
        if m:
            now = time.monotonic()
            first = first or now
            prompts.append((round(now - first, 1), m.group(1)))
            sim.stdin.write("gas %s\n" % m.group(1))
            sim.stdin.flush()
    status = cli.wait()
    end = time.monotonic()
    summary = cli.stdout.read()
    sim.terminate()
    sim.wait()
    with open(record) as f:
        r = json.load(f)
    writes = len(r.get("writes", []))
    load = os.getloadavg()
    print("machine: %d cores, load %.2f %.2f %.2f" % (os.cpu_count(), *load))
    print("tau %s s, stable window %s, model %s"
          % (a.tau, (a.stable_window + " s") if a.stable_window else "default", a.cal_model))
    print("prompts (s after the first, ppm):", prompts)
    print(summary, end="")
    print("exit %d, writes %d, first prompt to record: %.0f s (%.1f min)"
          % (status, writes, end - first, (end - first) / 60))
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
