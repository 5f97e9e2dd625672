#!/usr/bin/python3
"""A WebSocket server for the upload tests, on 127.0.0.1.

Each connection's messages are stored: OUT/conn-N.bin holds the bytes, OUT/conn-N.json the
request headers and the size of every message. Lines on standard output:
  ready PORT            listening
  opened N PATH         handshake accepted
  closed N COUNT BYTES  the connection ended; everything is stored

A receiver can be made to misbehave: read slowly (--read-rate), close with a code of its own once
it has a number of bytes (--close-after, --close-code), or reset the connection then (--reset-after).
"""
import argparse
import asyncio
import json
import os
import socket
import ssl
import struct
import sys

import websockets


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--slow", type=float, default=0.0, help="seconds to wait before reading")
    parser.add_argument("--read-rate", type=float, default=0.0, help="bytes a second read, 0 for no limit")
    parser.add_argument("--close-after", type=int, default=-1, help="close once this many bytes came")
    parser.add_argument("--close-code", type=int, default=1001)
    parser.add_argument("--reset-after", type=int, default=-1, help="reset once this many bytes came")
    return parser.parse_args()


def reset(websocket):
    sock = websocket.transport.get_extra_info("socket")
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    websocket.transport.abort()


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def main():
    args = parse_args()
    counter = 0

    async def handle(websocket, path=None):
        nonlocal counter
        counter += 1
        number = counter
        path = websocket.path
        say(f"opened {number} {path}")
        if args.slow > 0:
            await asyncio.sleep(args.slow)
        sizes = []
        with open(os.path.join(args.out, f"conn-{number}.bin"), "wb") as data:
            try:
                async for message in websocket:
                    payload = message if isinstance(message, bytes) else message.encode()
                    sizes.append(len(payload))
                    data.write(payload)
                    if args.read_rate > 0:
                        await asyncio.sleep(len(payload) / args.read_rate)
                    if 0 <= args.close_after <= sum(sizes):
                        data.flush()
                        await websocket.close(code=args.close_code)
                        break
                    if 0 <= args.reset_after <= sum(sizes):
                        data.flush()
                        reset(websocket)
                        break
            except websockets.ConnectionClosed:
                pass
        record = {
            "path": path,
            "headers": list(websocket.request_headers.raw_items()),
            "subprotocol": websocket.subprotocol,
            "sizes": sizes,
            "close_code": websocket.close_code,
        }
        with open(os.path.join(args.out, f"conn-{number}.json"), "w") as info:
            json.dump(record, info)
        say(f"closed {number} {len(sizes)} {sum(sizes)}")

    tls = None
    if args.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.cert, args.key)
    # A small queue, so a slow reader pushes back on the sender through TCP.
    async with websockets.serve(handle, "127.0.0.1", 0, ssl=tls, subprotocols=["protoo"], max_size=None,
                                max_queue=4, ping_interval=None, close_timeout=2) as server:
        port = server.sockets[0].getsockname()[1]
        say(f"ready {port}")
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
