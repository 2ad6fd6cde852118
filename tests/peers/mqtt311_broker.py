#!/usr/bin/python3
"""A broker that speaks MQTT 3.1.1 only, as older brokers do: a CONNECT of
another protocol level gets CONNACK "unacceptable protocol version" (in the
3.1.1 form) and the connection is closed; under 3.1.1 each QoS 1 PUBLISH is
acknowledged and its topic and payload printed as one JSON line.

    mqtt311_broker.py --port 18830

Prints "ready" once it listens on 127.0.0.1:PORT, and "refused level N" for
each CONNECT it turns away.
"""
import argparse
import json
import socket
import threading


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_packet(conn):
    header = read_exact(conn, 1)[0]
    length, shift = 0, 0
    while True:
        b = read_exact(conn, 1)[0]
        length |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            break
    return header, read_exact(conn, length)


def serve(conn, lock):
    try:
        header, body = read_packet(conn)
        if header >> 4 != 1:
            return
        name_length = int.from_bytes(body[0:2], "big")
        level = body[2 + name_length]
        if level != 4:
            with lock:
                print("refused level %d" % level, flush=True)
            conn.sendall(bytes([0x20, 0x02, 0x00, 0x01]))
            return
        conn.sendall(bytes([0x20, 0x02, 0x00, 0x00]))
        while True:
            header, body = read_packet(conn)
            kind = header >> 4
            if kind == 3:
                qos = (header >> 1) & 3
                topic_length = int.from_bytes(body[0:2], "big")
                topic = body[2:2 + topic_length].decode()
                at = 2 + topic_length
                if qos:
                    conn.sendall(bytes([0x40, 0x02]) + body[at:at + 2])
                    at += 2
                with lock:
                    print(json.dumps({"topic": topic, "payload": body[at:].decode()}), flush=True)
            elif kind == 12:
                conn.sendall(bytes([0xD0, 0x00]))
            elif kind == 14:
                return
    except (EOFError, OSError):
        pass
    finally:
        conn.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    args = ap.parse_args()
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", args.port))
    server.listen()
    lock = threading.Lock()
    print("ready", flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, lock), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
