#!/usr/bin/python3
"""An independent MQTT subscriber for the logger's broker tests, on paho-mqtt.

It subscribes with QoS 1 and prints "ready" once the broker has granted the
subscription, then one JSON line per message, flushed at once:
{"topic": ..., "payload": ..., "retain": true|false}.

    mqtt_subscriber.py --port 1883 --topic 'tavrelon/#' [--session NAME]

--session NAME keeps a persistent session under that client id: the broker
holds the messages published while this subscriber is away (a broker
restart) and hands them over when it is back. It reconnects by itself.
"""
import argparse
import json
import sys

import paho.mqtt.client as mqtt


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--topic", required=True)
    ap.add_argument("--session", default="")
    args = ap.parse_args()

    client = mqtt.Client(client_id=args.session, clean_session=not args.session)
    client.reconnect_delay_set(min_delay=1, max_delay=1)
    state = {"ready": False}

    def on_connect(c, userdata, flags, rc):
        if rc != 0:
            print("refused %d" % rc, file=sys.stderr, flush=True)
            return
        c.subscribe(args.topic, qos=1)

    def on_subscribe(c, userdata, mid, granted):
        if not state["ready"]:
            state["ready"] = True
            print("ready", flush=True)

    def on_message(c, userdata, msg):
        line = {
            "topic": msg.topic,
            "payload": msg.payload.decode("utf-8", errors="replace"),
            "retain": bool(msg.retain),
        }
        print(json.dumps(line, ensure_ascii=False), flush=True)

    client.on_connect = on_connect
    client.on_subscribe = on_subscribe
    client.on_message = on_message
    client.connect(args.host, args.port, keepalive=30)
    try:
        client.loop_forever(retry_first_connection=True)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
