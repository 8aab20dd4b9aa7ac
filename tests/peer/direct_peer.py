#!/usr/bin/python3
"""The agent's direct side alone, driven over stdin/stdout for the transport's own tests: one
JSON command per line in, one JSON event per line out. Only 127.0.0.1 is used.

Commands: {"cmd":"signal","message":{...}} (a signal from the viewer), {"cmd":"offer"},
{"cmd":"config","set":{...}} (parlorpeer.direct.DEFAULTS), {"cmd":"send","label":...,
"message":{...},"numbered":true,"pieceBytes":N,"order":"forward|reverse|shuffle","duplicate":b,
"overlap":b}, {"cmd":"video_packet","base64":...,"pieceBytes":N,"order":...,"duplicate":b},
{"cmd":"close_channel","label":...}, {"cmd":"open_channels","prefix":...,"count":N} (labels
prefix0, prefix1, ...), {"cmd":"open_channel","label":...} (that label exactly, also one in use),
{"cmd":"lose","mode":"close|silence"} (DirectPeer.lose), {"cmd":"replace","delay":s} (DirectPeer.replace:
the peer connection closed, a new offer `delay` s after, 0.5 by default), {"cmd":"pause","paused":b}
(DirectPeer.pause_video; its counts come as {"event":"paused","rtcpSent","pictures"} before its
"done"), {"cmd":"file_digest"}, {"cmd":"shutdown"}.
Events: {"event":"signal","message":{...}} (for the viewer) and the DirectPeer's events, except
that a message with file data on the file channel is reported as {"event":"file_chunk","offset",
"length","directSequence"}: its bytes are hashed as they come and not kept; "file_digest" answers
{"event":"file_digest","bytes","chunks","sha256"} of all of them so far. Each command is answered
with {"event":"done","cmd":...,"ok":b}."""

import asyncio
import base64
import hashlib
import json
import os
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from parlorpeer.direct import FILE, DirectPeer  # noqa: E402


def emit(event):
    try:
        sys.stdout.write(json.dumps(event) + "\n")
        sys.stdout.flush()
    except BrokenPipeError:  # the test has gone; nobody is left to tell
        pass


class FileSink:
    """The file channel's data, hashed in arrival order."""

    def __init__(self):
        self.digest = hashlib.sha256()
        self.bytes = 0
        self.chunks = 0

    def event(self, event):
        """The event to report for a DirectPeer event: file data is taken here and left out."""
        if event.get("event") != "direct_message" or event.get("label") != FILE:
            return event
        message = event["message"]
        transfer = message.get("fileTransfer")
        if not isinstance(transfer, dict) or "data" not in transfer:
            return event
        data = base64.b64decode(transfer["data"])
        self.digest.update(data)
        self.bytes += len(data)
        self.chunks += 1
        return {"event": "file_chunk", "offset": transfer.get("offset"), "length": len(data),
                "directSequence": message.get("directSequence", 0)}


async def main():
    sink = FileSink()
    peer = DirectPeer("123456", lambda message: emit({"event": "signal", "message": message}),
                      lambda event: emit(sink.event(event)))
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
            elif name == "open_channels":
                ok = all([peer.open_channel(command["prefix"] + str(i)) for i in range(command["count"])])
            elif name == "open_channel":
                ok = peer.open_channel_as(command["label"])
            elif name == "lose":
                ok = peer.lose(command["mode"])
            elif name == "replace":
                ok = await peer.replace(float(command.get("delay", 0.5)))
            elif name == "pause":
                counts = peer.pause_video(command.get("paused", True))
                ok = counts is not None
                emit({"event": "paused", **(counts or {})})
            elif name == "close_channel":
                ok = peer.close_channel(command["label"])
            elif name == "file_digest":
                emit({"event": "file_digest", "bytes": sink.bytes, "chunks": sink.chunks,
                      "sha256": sink.digest.hexdigest()})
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
