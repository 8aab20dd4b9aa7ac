#!/usr/bin/python3
"""The agent's direct side alone, driven over stdin/stdout for the transport's own tests: one
JSON command per line in, one JSON event per line out. Only 127.0.0.1 is used.

Commands: {"cmd":"signal","message":{...}} (a signal from the viewer), {"cmd":"offer"},
{"cmd":"config","set":{...}} (parlorpeer.direct.DEFAULTS), {"cmd":"send","label":...,
"message":{...},"numbered":true,"pieceBytes":N,"order":"forward|reverse|shuffle","duplicate":b,
"overlap":b}, {"cmd":"video_packet","base64":...,"pieceBytes":N,"order":...,"duplicate":b},
{"cmd":"close_channel","label":...}, {"cmd":"shutdown"}.
Events: {"event":"signal","message":{...}} (for the viewer) and the DirectPeer's events; each
command is answered with {"event":"done","cmd":...,"ok":b}."""

import asyncio
import base64
import json
import os
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from parlorpeer.direct import DirectPeer  # noqa: E402


def emit(event):
    try:
        sys.stdout.write(json.dumps(event) + "\n")
        sys.stdout.flush()
    except BrokenPipeError:  # the test has gone; nobody is left to tell
        pass


async def main():
    peer = DirectPeer("123456", lambda message: emit({"event": "signal", "message": message}), emit)
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader(limit=1 << 26)  # file messages come in one line
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    emit({"event": "ready"})
    while True:
        line = await reader.readline()
        if not line:
            break
        command = json.loads(line)
        name = command.get("cmd")
        ok = True
        try:
            if name == "signal":
                await peer.handle_signal(command["message"])
            elif name == "offer":
                await peer.offer()
            elif name == "config":
                peer.config.update(command.get("set", {}))
            elif name == "send":
                how = {k: command[c] for c, k in (("order", "order"), ("duplicate", "duplicate"),
                                                  ("overlap", "overlap")) if c in command}
                ok, sequence = peer.send_message(command["label"], command["message"],
                                                 command.get("numbered", True), command.get("pieceBytes"), **how)
                emit({"event": "sent", "directSequence": sequence})
            elif name == "video_packet":
                how = {k: command[k] for k in ("order", "duplicate") if k in command}
                ok = peer.send_video_packet(base64.b64decode(command["base64"]),
                                            command.get("pieceBytes", 16384), **how)
            elif name == "close_channel":
                ok = peer.close_channel(command["label"])
            elif name == "shutdown":
                break
            else:
                ok = False
        except Exception as error:  # reported, never fatal: the test reads it
            ok = False
            emit({"event": "peer_error", "error": repr(error), "trace": traceback.format_exc()})
        emit({"event": "done", "cmd": name, "ok": ok})
    await peer.close()


if __name__ == "__main__":
    asyncio.run(main())
