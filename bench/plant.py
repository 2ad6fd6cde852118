#!/usr/bin/python3
"""A plant's worth of loggers: N tavrelon-logger processes, each polling a
virtual sensor of its own (tavrelon-sensor --listen tcp://127.0.0.1:0) over
TCP at 10 readings a second, all publishing to one local mosquitto, checked
by an independent subscriber (mosquitto_sub, stamping each arrival).

    bench/plant.py [--loggers 10,100,300] [--seconds 30] [--period 0.1] [--baselines]

For each N it prints: readings logged and received (each seq once per
sensor), readings lost, readings later than one period from their time stamp
to the subscriber, the loggers' CPU time per reading (user and system, from
/proc, over the measured window after a warm-up), their memory (resident,
proportional and private, from /proc/PID/smaps_rollup), and
the load average before and after, as the machine may be shared. With
--baselines each N also runs, in the same session, the same loggers without
the broker (tcp), simulating without sensor or broker (COM0), and the whole
plant with fsync and fdatasync made no-ops by a preloaded library (nosync:
what the queue's syncs cost; no durability then), so that the cost of each
part shows. Not run by ctest.
"""
import argparse
import collections
import datetime
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

from loopback import free_port, wait_port


BIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "bin")
TICK = os.sysconf("SC_CLK_TCK")

# fsync and fdatasync as no-ops, for the nosync variant only.
NOSYNC_C = """
int fsync(int fd) { (void)fd; return 0; }
int fdatasync(int fd) { (void)fd; return 0; }
"""


def build_nosync(work):
    src = os.path.join(work, "nosync.c")
    lib = os.path.join(work, "nosync.so")
    with open(src, "w") as f:
        f.write(NOSYNC_C)
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", lib, src], check=True)
    return lib


def cpu_seconds(pid):
    """User and system time of a process so far, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) / TICK, int(fields[12]) / TICK


def memory_kib(pid):
    """Resident, proportional (shared pages split among their users) and
    private memory of a process, in KiB."""
    fields = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":"):
                fields[parts[0][:-1]] = int(parts[1])
    return (fields.get("Rss", 0), fields.get("Pss", 0),
            fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0))


def count_lines(path):
    with open(path, "rb") as f:
        return sum(1 for _ in f)


def run(n, args, work, variant):
    """variant: "plant" (TCP and MQTT), "nosync" (the plant without syncs),
    "tcp" (no broker) or "com0" (neither)."""
    port = free_port()
    conf = os.path.join(work, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write("user root\nlistener %d 127.0.0.1\nallow_anonymous true\nlog_dest none\nmax_queued_messages 100000\n" % port)
    broker = subprocess.Popen(["/usr/sbin/mosquitto", "-c", conf])
    sensors, loggers, outs = [], [], []
    try:
        if not wait_port(port):
            raise RuntimeError("the broker did not start")

        # The subscriber: mosquitto_sub, which stamps each message with the
        # time it arrived; the messages are read after the run.
        received_file = os.path.join(work, "received.txt")
        sub_out = open(received_file, "w")
        sub = subprocess.Popen(["mosquitto_sub", "-p", str(port), "-q", "1", "-t", "plant/+/reading",
                                "-F", "%U %t %p"], stdout=sub_out)
        subscribed = False
        for _ in range(100):
            subprocess.run(["mosquitto_pub", "-p", str(port), "-t", "plant/probe/reading", "-m", "probe"])
            time.sleep(0.1)
            with open(received_file) as f:
                if "probe" in f.read():
                    subscribed = True
                    break
        if not subscribed:
            raise RuntimeError("the subscriber did not subscribe")

        for i in range(n if variant != "com0" else 0):
            s = subprocess.Popen([os.path.join(args.bin, "tavrelon-sensor"), "--listen", "tcp://127.0.0.1:0"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            sensors.append((s, s.stdout.readline().strip()))
        env = dict(os.environ, XDG_STATE_HOME=work, LC_NUMERIC="C")
        if variant == "nosync":
            env["LD_PRELOAD"] = build_nosync(work)
        for i in range(n):
            out = os.path.join(work, "s%03d.csv" % i)
            outs.append(out)
            command = [os.path.join(args.bin, "tavrelon-logger"),
                       "--port", sensors[i][1] if sensors else "COM0", "--period", str(args.period),
                       "--name", "s%03d" % i, "--output", out]
            if variant in ("plant", "nosync"):
                command += ["--mqtt", "mqtt://127.0.0.1:%d" % port, "--mqtt-topic", "plant/s%03d" % i]
            loggers.append(subprocess.Popen(command, stderr=subprocess.PIPE, text=True, env=env))

        time.sleep(args.warmup)
        load_before = os.getloadavg()
        cpu0 = [cpu_seconds(p.pid) for p in loggers]
        lines0 = sum(count_lines(o) for o in outs if os.path.exists(o))
        t0 = time.monotonic()
        time.sleep(args.seconds)
        t1 = time.monotonic()
        cpu1 = [cpu_seconds(p.pid) for p in loggers]
        lines1 = sum(count_lines(o) for o in outs)
        memory = [memory_kib(p.pid) for p in loggers]
        rss = sorted(m[0] for m in memory)
        pss = sorted(m[1] for m in memory)
        private = sorted(m[2] for m in memory)
        load_after = os.getloadavg()

        for p in loggers:
            p.send_signal(signal.SIGTERM)
        summaries = [p.communicate(timeout=60)[1] for p in loggers]
        # What the broker took has reached the subscriber once this is quiet.
        last = -1
        while True:
            time.sleep(1)
            size = os.path.getsize(received_file)
            if size == last:
                break
            last = size
        sub.terminate()
        sub.wait()
        sub_out.close()

        received = collections.defaultdict(set)  # name -> seqs
        delays = []  # seconds from time stamp to subscriber
        duplicates = 0
        with open(received_file) as f:
            for line in f:
                arrived, topic, payload = line.rstrip("\n").split(" ", 2)
                name = topic.split("/")[1]
                if name == "probe":
                    continue
                r = json.loads(payload)
                if r["seq"] in received[name]:
                    duplicates += 1
                received[name].add(r["seq"])
                stamp = datetime.datetime.fromisoformat(r["time"]).timestamp()
                delays.append(float(arrived) - stamp)

        logged = {("s%03d" % i): count_lines(o) for i, o in enumerate(outs)}
        got = sum(len(received[k]) for k in logged)
        lost = sum(max(0, logged[k] - len(received[k])) for k in logged)
        late = sum(1 for d in delays if d > args.period)
        ordered = sorted(delays)
        user = sum(b[0] - a[0] for a, b in zip(cpu0, cpu1))
        system = sum(b[1] - a[1] for a, b in zip(cpu0, cpu1))
        readings = lines1 - lines0
        expected = n * (t1 - t0) / args.period
        short = sum(int(line.split(":")[1]) for s in summaries for line in s.splitlines()
                    if line.startswith("short or empty replies:"))
        pick = lambda q: ordered[min(len(ordered) - 1, int(q * len(ordered)))] if ordered else float("nan")

        print("N = %d loggers (%s), %.0f s measured, period %.3f s" % (
            n, {"plant": "TCP sensors, MQTT", "nosync": "TCP sensors, MQTT, syncs made no-ops",
                "tcp": "TCP sensors, no broker", "com0": "COM0, no broker"}[variant],
            t1 - t0, args.period))
        print("  load average (1 min) before/after: %.2f / %.2f" % (load_before[0], load_after[0]))
        print("  readings in the window: %d of %.0f due (%.1f %%); short or empty replies in all: %d" % (
            readings, expected, 100.0 * readings / expected, short))
        if variant in ("plant", "nosync"):
            print("  readings logged %d, received %d, lost %d, duplicates %d" % (
                sum(logged.values()), got, lost, duplicates))
            print("  time stamp to subscriber: median %.1f ms, p99 %.1f ms, max %.1f ms; later than one period: %d" % (
                1000 * pick(0.5), 1000 * pick(0.99), 1000 * pick(1.0), late))
        print("  CPU per reading: %.1f us (user %.1f, system %.1f)" % (
            1e6 * (user + system) / readings, 1e6 * user / readings, 1e6 * system / readings))
        print("  memory per logger (median): resident %.1f MB (max %.1f), proportional %.1f MB, private %.1f MB" % (
            rss[len(rss) // 2] / 1024.0, rss[-1] / 1024.0, pss[len(pss) // 2] / 1024.0,
            private[len(private) // 2] / 1024.0))
        sys.stdout.flush()
        return variant != "plant" or (lost == 0 and late == 0 and readings >= 0.99 * expected)
    finally:
        for p in loggers:
            if p.poll() is None:
                p.kill()
                p.wait()
        for s, _ in sensors:
            s.terminate()
            s.wait()
        broker.terminate()
        broker.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--loggers", default="10,100,300")
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--warmup", type=float, default=5)
    ap.add_argument("--period", type=float, default=0.1)
    ap.add_argument("--bin", default=BIN)
    ap.add_argument("--baselines", action="store_true")
    args = ap.parse_args()
    carried = []
    for n in [int(x) for x in args.loggers.split(",")]:
        for variant in (["com0", "tcp", "nosync"] if args.baselines else []) + ["plant"]:
            work = tempfile.mkdtemp(prefix="plant-%d-" % n)
            if run(n, args, work, variant) and variant == "plant":
                carried.append(n)
            subprocess.run(["rm", "-rf", work])
    print("carried with every reading delivered within one period: %s" % (
        ", ".join(str(n) for n in carried) or "none"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
