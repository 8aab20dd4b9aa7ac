#!/usr/bin/python3
"""The test peer and demo service.

  peer.py serve [options]   for tests: prints one JSON line with the service URL and the CA path
                            once listening, then takes JSON commands on stdin (see README.md);
                            ends on EOF, on {"cmd": "shutdown"} or on SIGTERM/SIGINT.
  peer.py demo [options]    a remote desktop to watch and control with the viewer; no commands.
"""

import argparse
import asyncio
import json
import os
import signal
import sys

# The peer runs from the source tree, which it leaves as it found it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from parlorpeer import PeerConfig, PeerService  # noqa: E402
from parlorpeer.control import serve_stdin  # noqa: E402
from parlorpeer.wire import dumps  # noqa: E402


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", nargs="?", choices=["serve", "demo"], default="serve")
    parser.add_argument("--port", type=int, default=0, help="TCP port on 127.0.0.1 (0: a free one)")
    parser.add_argument("--env-file", help="write PARLORVINE_SERVICE_URL=... and PARLORVINE_EXTRA_CA=... "
                                           "here once listening")
    parser.add_argument("--state-dir", help="folder for the CA and server certificate (default: a "
                                            "temporary folder removed at exit)")
    parser.add_argument("--size", help="remote screen size WIDTHxHEIGHT")
    parser.add_argument("--fps", type=int)
    parser.add_argument("--monitors", type=int)
    parser.add_argument("--set", action="append", default=[], metavar="KEY=JSON",
                        help="a setting of the peer (see README.md), e.g. --set auto_join=false")
    parser.add_argument("--quiet", action="store_true", help="no log lines on stderr")
    return parser.parse_args(argv)


def build_config(args):
    config = PeerConfig()
    if args.mode == "demo":
        config.width, config.height, config.fps = 1280, 720, 20
        # A person watches the demo: the direct road shows the same desktop as the relay.
        config.direct_picture = "desktop"
    if args.size:
        w, h = args.size.lower().split("x")
        config.width, config.height = int(w), int(h)
    if args.fps:
        config.fps = args.fps
    if args.monitors:
        config.monitors = args.monitors
    values = {}
    for item in args.set:
        key, _, raw = item.partition("=")
        try:
            values[key] = json.loads(raw)
        except ValueError:
            values[key] = raw
    config.update(values)
    return config


def write_env_file(path, service):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        # The demo agent answers the direct path on 127.0.0.1 only; the viewer must gather there too.
        f.write(f"PARLORVINE_SERVICE_URL={service.url}\nPARLORVINE_EXTRA_CA={service.ca_path}\n"
                "PARLORVINE_ICE_LOOPBACK=1\n")
    os.replace(tmp, path)


async def main(argv):
    args = parse_args(argv)
    service = PeerService(build_config(args), state_dir=args.state_dir, verbose=not args.quiet)
    await service.start(args.port)
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, service.shutdown_requested.set)
    if args.env_file:
        write_env_file(args.env_file, service)
    info = service.info()
    print(dumps({"event": "ready", **info}), flush=True)
    waits = [asyncio.ensure_future(service.shutdown_requested.wait())]
    if args.mode == "serve":
        waits.append(asyncio.ensure_future(serve_stdin(service)))
    else:
        account = info["account"]
        print(f"\nDemo service at {info['url']}\n  sign in with ID {account['id']} "
              f"and password {account['password']}\n", file=sys.stderr, flush=True)
    try:
        await asyncio.wait(waits, return_when=asyncio.FIRST_COMPLETED)
    finally:
        for w in waits:
            w.cancel()
        await service.stop()
        if args.env_file:
            try:
                os.unlink(args.env_file)
            except OSError:
                pass


if __name__ == "__main__":
    try:
        asyncio.run(main(sys.argv[1:]))
    except KeyboardInterrupt:
        pass
