#!/usr/bin/python3
"""Sustained load: tavrelon-logger on COM0 at --period 0.001 feeding a local
mosquitto for a while, watched by a paho-mqtt subscriber.

    bench/mqtt_sustained.py [--seconds 60] [--logger build/bin/tavrelon-logger]

Prints the readings logged, those that arrived (each seq once), gaps and
duplicates, how long a reading took from its time stamp to the subscriber
(median, 99th percentile, maximum) and the logger's summary. Not run by ctest.
"""
import argparse
import datetime
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

import paho.mqtt.client as mqtt

from loopback import free_port, wait_port


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--logger", default=os.path.join(os.path.dirname(__file__), "..", "build", "bin", "tavrelon-logger"))
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="mqtt-sustained-")
    port = free_port()
    conf = os.path.join(work, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write("user root\nlistener %d 127.0.0.1\nallow_anonymous true\nlog_dest none\n" % port)
    broker = subprocess.Popen(["/usr/sbin/mosquitto", "-c", conf])
    try:
        if not wait_port(port):
            print("the broker did not start", file=sys.stderr)
            return 1

        received = []  # (seq, delay in s)
        lock = threading.Lock()
        ready = threading.Event()

        def on_connect(c, userdata, flags, rc):
            c.subscribe("tavrelon/#", qos=1)

        def on_subscribe(c, userdata, mid, granted):
            ready.set()

        def on_message(c, userdata, msg):
            if not msg.topic.endswith("/reading"):
                return
            now = datetime.datetime.now(datetime.timezone.utc)
            r = json.loads(msg.payload)
            stamp = datetime.datetime.fromisoformat(r["time"])
            with lock:
                received.append((r["seq"], (now - stamp).total_seconds()))

        sub = mqtt.Client()
        sub.on_connect = on_connect
        sub.on_subscribe = on_subscribe
        sub.on_message = on_message
        sub.connect("127.0.0.1", port)
        sub.loop_start()
        ready.wait(10)

        out = open(os.path.join(work, "lines.csv"), "w")
        logger = subprocess.Popen(
            [args.logger, "--port", "COM0", "--period", "0.001", "--mqtt", "mqtt://127.0.0.1:%d" % port,
             "--mqtt-queue", os.path.join(work, "queue")],
            stdout=out, stderr=subprocess.PIPE, text=True)
        time.sleep(args.seconds)
        logger.send_signal(signal.SIGINT)
        _, err = logger.communicate(timeout=30)
        out.close()
        time.sleep(1)
        sub.loop_stop()

        with open(os.path.join(work, "lines.csv")) as f:
            lines = sum(1 for _ in f)
        with lock:
            seqs = [s for s, _ in received]
            delays = sorted(d for _, d in received)
        distinct = sorted(set(seqs))
        gaps = (distinct[-1] - distinct[0] + 1 - len(distinct)) if distinct else 0
        print("seconds:            %.0f" % args.seconds)
        print("lines logged:       %d (%.0f a second)" % (lines, lines / args.seconds))
        print("readings received:  %d distinct, %d duplicates, %d gaps, seq %s..%s" % (
            len(distinct), len(seqs) - len(distinct), gaps, distinct[0] if distinct else "-", distinct[-1] if distinct else "-"))
        if delays:
            pick = lambda q: delays[min(len(delays) - 1, int(q * len(delays)))]
            print("time stamp to subscriber: median %.1f ms, p99 %.1f ms, max %.1f ms" % (
                1000 * pick(0.5), 1000 * pick(0.99), 1000 * delays[-1]))
        print("logger summary:")
        for line in err.splitlines():
            if ":" in line and not line.startswith("tavrelon-logger"):
                print("  " + line)
        return 0 if lines == len(distinct) and gaps == 0 else 1
    finally:
        broker.terminate()
        broker.wait()


if __name__ == "__main__":
    sys.exit(main())
