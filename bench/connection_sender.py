#!/usr/bin/python3
"""The sending side of connection_bench, in a process of its own: a TLS WebSocket server on
127.0.0.1 with the test peer's certificates, the agent's handshake for a viewer's session socket
(role=viewer), and sealed 256 KiB video frames that it seals before it is told to send them, so
that the receiving process pays only for receiving.

stdout: one line {"url": ..., "ca": ...} once it listens, then one line per command done.
stdin, one command a line:
    seal ROLE COUNT   seal COUNT frames for the newest socket of ROLE (viewer or bare); "sealed"
    send ROLE         send them all, in order, as binary messages; "sent" once written
EOF on stdin stops it."""

import asyncio
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "peer"))

from aiohttp import WSMsgType, web  # noqa: E402

from parlorpeer.certs import ServerCertificates  # noqa: E402
from parlorpeer.e2ee import AgentCrypto  # noqa: E402
from parlorpeer.videoframe import CODEC_H264, KIND_FRAME, FrameHeader, build_sealed_frame  # noqa: E402
from parlorpeer.wire import dumps, envelope  # noqa: E402

SESSION_CODE = "482913"
PAYLOAD = b"\x5a" * (256 * 1024)
KEY_FRAME_INTERVAL = 60


class Sender:
    def __init__(self):
        self.crypto = AgentCrypto(SESSION_CODE)
        self.sockets = {}
        self.sealed = {}
        self.sequence = 0

    async def socket(self, request):
        role = request.query.get("role", "")
        ws = web.WebSocketResponse(max_msg_size=0, compress=False)
        await ws.prepare(request)
        self.sockets[role] = ws
        if role == "viewer":
            await ws.send_str(dumps(envelope("support_started", SESSION_CODE, machineName="BENCH",
                                             participantCount=1, joinEnabled=False, isParticipant=False)))
        async for msg in ws:
            if msg.type == WSMsgType.TEXT and role == "viewer":
                await self.on_text(ws, json.loads(msg.data))
        return ws

    async def on_text(self, ws, msg):
        p = msg.get("e2ee") or {}
        if msg.get("type") == "e2ee_hello":
            payload, _wrap, _code = self.crypto.wrap_for(p["senderId"], p["publicKey"])
            await ws.send_str(dumps(envelope("e2ee_key", SESSION_CODE, e2ee=payload)))
        elif msg.get("type") == "e2ee_ready":
            await ws.send_str(dumps(envelope("e2ee_ready", SESSION_CODE, e2ee=self.crypto.ready_payload())))

    def seal(self, role, count):
        frames = []
        for _ in range(count):
            self.sequence += 1
            header = FrameHeader(version=4, codec=CODEC_H264, kind=KIND_FRAME,
                                 key_frame=self.sequence % KEY_FRAME_INTERVAL == 1, sequence=self.sequence,
                                 width=1920, height=1080, display_width=1920, display_height=1080)
            frames.append(build_sealed_frame(header, PAYLOAD, self.crypto))
        self.sealed[role] = frames

    async def send(self, role):
        ws = self.sockets[role]
        for frame in self.sealed.pop(role):
            await ws.send_bytes(frame)


async def main():
    sender = Sender()
    with tempfile.TemporaryDirectory(prefix="parlorvine-connbench-") as folder:
        certificates = ServerCertificates(folder)
        app = web.Application()
        app.router.add_get("/parlorvine/ws", sender.socket)
        runner = web.AppRunner(app, access_log=None)
        await runner.setup()
        site = web.TCPSite(runner, "127.0.0.1", 0, ssl_context=certificates.server_context())
        await site.start()
        port = site._server.sockets[0].getsockname()[1]
        print(json.dumps({"url": f"wss://127.0.0.1:{port}/parlorvine/ws", "ca": certificates.ca_path}), flush=True)
        loop = asyncio.get_running_loop()
        reader = asyncio.StreamReader()
        await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
        while line := (await reader.readline()).decode().split():
            if line[0] == "seal":
                sender.seal(line[1], int(line[2]))
                print("sealed", flush=True)
            elif line[0] == "send":
                await sender.send(line[1])
                print("sent", flush=True)
        await runner.cleanup()


if __name__ == "__main__":
    asyncio.run(main())
