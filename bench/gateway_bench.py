#!/usr/bin/python3
"""ppmscope-gateway under load: 100 sensors on 4 virtual lines at 19200 baud, a real mosquitto
on 127.0.0.1, a subscriber (mosquitto_sub) stamping each state message as it arrives.

Three runs:
  saturated   every sensor every 100 ms: each line asks for more than it can carry, so the
              time a poll takes on the line is measured against the wire's own time
  nominal     every sensor every 2 s: readings delivered, reading-to-broker latency
  pulled      as nominal, with one line's virtual adapter gone for the whole run; at its end
              the broker is stopped 2 s before the gateway gets SIGTERM
Each run ends the gateway with SIGTERM and times it to its exit (goal: within 2 s), beside
mosquitto's own time to end.

Usage: gateway_bench.py BUILD_DIR [--seconds N] [--only saturated|nominal|pulled] [--peer GATEWAY]"""
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

LINES, PER_LINE, BAUD = 4, 25, 19200
WIRE_MS = 1000.0 * (8 + 19) * 10 / BAUD  # request + 7-register reply, 10 bits a byte
REPLY_MS = 1000.0 * 19 * 10 / BAUD       # the part a pseudo-terminal paces (the sensor's reply)
TERM_GOAL_MS = 2000.0                    # SIGTERM to exit, the queue safe


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_for(cond, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.05)
    return False


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0


def terminate_ms(proc):
    """SIGTERM to the process's end, in ms."""
    start = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    proc.wait()
    return 1000 * (time.monotonic() - start)


def metrics(port):
    text = urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5).read().decode()
    ok = {}
    for line in text.splitlines():
        if line.startswith("ppmscope_transactions_total{"):
            labels, value = line.rsplit(" ", 1)
            line_name = labels.split('line="')[1].split('"')[0]
            ok[line_name] = ok.get(line_name, 0) + float(value)
    return ok


def run(build, scenario, period_ms, seconds, pull_line, gateway=None):
    tmp = tempfile.mkdtemp(prefix="gwbench-")
    procs = []
    try:
        broker_port = free_port()
        conf = os.path.join(tmp, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write(f"listener {broker_port} 127.0.0.1\nallow_anonymous true\nlog_dest none\n"
                    "max_queued_messages 1000000\nuser root\n")
        procs.append(subprocess.Popen(["mosquitto", "-c", conf], stderr=subprocess.DEVNULL))
        sims = []
        for n in range(LINES):
            link = os.path.join(tmp, f"bus{n + 1}")
            addresses = ",".join(str(a) for a in range(1, PER_LINE + 1))
            sim = subprocess.Popen([f"{build}/src/sim/ppmscope-sim", "--link", link, "--address",
                                    addresses, "--baud", str(BAUD), "--seed", str(n + 1)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            procs.append(sim)
            sims.append(sim)
            wait_for(lambda: os.path.exists(link))
        metrics_port = free_port()
        cfg = os.path.join(tmp, "gw.toml")
        with open(cfg, "w") as f:
            f.write(f'[broker]\nurl = "mqtt://127.0.0.1:{broker_port}"\ntopic_prefix = "b"\n'
                    f'[metrics]\nlisten = "127.0.0.1:{metrics_port}"\n')
            for n in range(LINES):
                f.write(f'[[line]]\nport = "{tmp}/bus{n + 1}"\nbaud = {BAUD}\ntimeout_ms = 100\n'
                        f'name = "l{n + 1}"\n')
                for a in range(1, PER_LINE + 1):
                    f.write(f'[[line.sensor]]\naddress = {a}\nid = "s{n + 1}-{a}"\n'
                            f'period_ms = {period_ms}\n')
        wait_for(lambda: socket.create_connection(("127.0.0.1", broker_port)).close() or True)
        out = open(os.path.join(tmp, "sub.txt"), "w")
        sub = subprocess.Popen(["mosquitto_sub", "-p", str(broker_port), "-t", "b/+/state", "-q", "1",
                                "-F", "%U %t %p"], stdout=out)
        procs.append(sub)
        time.sleep(0.5)
        if pull_line:
            sims[0].send_signal(signal.SIGTERM)  # the first line's adapter is gone
            sims[0].wait()
        gw = subprocess.Popen([gateway or f"{build}/src/gateway/ppmscope-gateway", "--config", cfg],
                              stderr=subprocess.DEVNULL)
        procs.append(gw)
        time.sleep(3)  # settle: lines open, first round of polls
        m0, cpu0, t0 = metrics(metrics_port), cpu_seconds(gw.pid), time.time()
        time.sleep(seconds)
        m1, cpu1, t1 = metrics(metrics_port), cpu_seconds(gw.pid), time.time()
        rss = rss_mb(gw.pid)
        broker = procs[0]
        if pull_line:
            # The hardest end: the broker away, readings piling up in the queue on disk.
            broker_term = terminate_ms(broker)
            time.sleep(2)
        gw_term = terminate_ms(gw)
        time.sleep(1)
        sub.send_signal(signal.SIGTERM)
        sub.wait()
        out.close()
        if not pull_line:
            broker_term = terminate_ms(broker)
        # Each state message: arrival (unix s), topic, payload with its reading time.
        latencies, seqs = [], {}
        with open(os.path.join(tmp, "sub.txt")) as f:
            for line in f:
                stamp, topic, payload = line.rstrip("\n").split(" ", 2)
                o = json.loads(payload)
                taken = time.mktime(time.strptime(o["time"][:19], "%Y-%m-%dT%H:%M:%S")) - time.timezone
                taken += int(o["time"][20:23]) / 1000
                if not (t0 <= taken < t1):
                    continue
                arrived = float(stamp)
                latencies.append((arrived - taken) * 1000)
                seqs.setdefault(topic.split("/")[1], set()).add(o["seq"])
        window = t1 - t0
        live_lines = LINES - (1 if pull_line else 0)
        polls = {k: m1.get(k, 0) - m0.get(k, 0) for k in m1}
        print(f"\n{scenario}" + (f" ({gateway})" if gateway else "") + f": {LINES * PER_LINE} sensors on {LINES} lines at {BAUD} baud, every "
              f"{period_ms} ms, {window:.0f} s measured" + (", line l1 pulled" if pull_line else ""))
        expected = live_lines * PER_LINE * window * 1000 / period_ms
        # Delivered: of the seqs each sensor numbered in the window, how many arrived.
        numbered = sum(max(s) - min(s) + 1 for s in seqs.values())
        arrived = sum(len(s) for s in seqs.values())
        print(f"  readings delivered: {arrived} of {numbered} numbered ({100 * arrived / numbered:.2f} %); "
              f"{len(seqs)} sensors heard")
        if period_ms >= 1000:
            print(f"  readings taken: {arrived} against {expected:.0f} the periods ask for "
                  f"({100 * arrived / expected:.1f} %)")
        for name in sorted(polls):
            if polls[name] > 0:
                print(f"  line {name}: {polls[name] / window:.1f} polls/s, "
                      f"{1000 * window / polls[name]:.2f} ms a poll (wire {WIRE_MS:.2f} ms, "
                      f"reply alone {REPLY_MS:.2f} ms)")
        if latencies:
            latencies.sort()
            p = lambda q: latencies[min(len(latencies) - 1, int(q * len(latencies)))]
            print(f"  reading to subscriber: p50 {p(0.5):.1f} ms, p99 {p(0.99):.1f} ms, "
                  f"max {latencies[-1]:.1f} ms")
        print(f"  gateway CPU {100 * (cpu1 - cpu0) / window:.1f} % of one core, RSS {rss:.1f} MB")
        print(f"  SIGTERM to exit: gateway {gw_term:.0f} ms ({gw_term / TERM_GOAL_MS:.2f} of the "
              f"{TERM_GOAL_MS:.0f} ms goal), exit status {gw.returncode}"
              + (" with the broker away" if pull_line else "")
              + f"; mosquitto beside it {broker_term:.0f} ms "
              f"(gateway / mosquitto {gw_term / max(broker_term, 0.1):.1f})")
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    seconds = int(sys.argv[sys.argv.index("--seconds") + 1]) if "--seconds" in sys.argv else 30
    print(f"load average {os.getloadavg()[0]:.1f}, {os.cpu_count()} cores")
    only = sys.argv[sys.argv.index("--only") + 1] if "--only" in sys.argv else None
    # Another gateway binary (an earlier build) run beside this one, turn about, in the same
    # conditions: the figures of the two are compared, not each against a quiet machine.
    peer = sys.argv[sys.argv.index("--peer") + 1] if "--peer" in sys.argv else None
    for scenario, period_ms, pull in (("saturated", 100, False), ("nominal", 2000, False),
                                      ("pulled", 2000, True)):
        if only in (None, scenario):
            for turn in range(2 if peer else 1):
                if peer:
                    run(build, scenario, period_ms, seconds, pull, peer)
                run(build, scenario, period_ms, seconds, pull)


if __name__ == "__main__":
    main()
