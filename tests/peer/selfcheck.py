#!/usr/bin/python3
"""Self-check of the test peer: starts it, and with a small client of its own (written from the
viewer's side, sharing nothing with the peer's package) signs in, opens a session, completes the
encryption handshake, opens one sealed video frame and calls one account endpoint."""

import asyncio
import base64
import hashlib
import hmac
import json
import os
import ssl
import struct
import sys

import aiohttp
import av
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

HERE = os.path.dirname(os.path.abspath(__file__))
DEADLINE = 45.0
ENVELOPE_ORDER = ["type", "directSequence", "sessionCode", "e2ee", "input"]


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def b64(data):
    return base64.b64encode(data).decode()


def hs(key, data):
    return hmac.new(key, data, hashlib.sha256).digest()


class PeerProcess:
    async def start(self):
        self.proc = await asyncio.create_subprocess_exec(
            "/usr/bin/python3", os.path.join(HERE, "peer.py"), "serve", "--quiet", "--size", "320x180",
            stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE)
        ready = json.loads(await self.proc.stdout.readline())
        check(ready.get("event") == "ready", f"first line is not the ready line: {ready}")
        self.info = ready
        self.next_id = 0
        return ready

    async def command(self, cmd, **args):
        self.next_id += 1
        self.proc.stdin.write((json.dumps({"id": self.next_id, "cmd": cmd, **args}) + "\n").encode())
        await self.proc.stdin.drain()
        reply = json.loads(await self.proc.stdout.readline())
        check(reply.get("id") == self.next_id, f"reply out of order: {reply}")
        check(reply.get("ok"), f"{cmd} failed: {reply}")
        return reply

    async def stop(self):
        if self.proc.returncode is None:
            try:
                self.proc.stdin.close()
                await asyncio.wait_for(self.proc.wait(), 10)
            except asyncio.TimeoutError:
                self.proc.kill()
                await self.proc.wait()
        return self.proc.returncode


class Client:
    """The viewer's side of the protocol, as small as this check needs."""

    def __init__(self, http, url):
        self.http, self.url = http, url
        self.private = ec.generate_private_key(ec.SECP256R1())
        self.spki = self.private.public_key().public_bytes(
            serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
        self.local_id = os.urandom(16).hex().upper()
        self.counter = 0

    async def sign_in(self, user, password):
        async with self.http.ws_connect(self.url + "?role=viewer-auth") as ws:
            await ws.send_str(json.dumps({"id": user, "deviceId": "selfcheck-device", "deviceName": "SELFCHECK",
                                          "force": False}))
            challenge = json.loads((await ws.receive(timeout=10)).data)
            if "salt" not in challenge:
                return challenge
            key = hashlib.pbkdf2_hmac("sha256", password.encode(), base64.b64decode(challenge["salt"]),
                                      challenge["iterations"], 32)
            proof = hs(key, base64.b64decode(challenge["nonce"]))
            await ws.send_str(json.dumps({"proof": b64(proof)}))
            answer = json.loads((await ws.receive(timeout=10)).data)
            await ws.close(code=1000)
            return answer

    def envelope(self, mtype, **fields):
        msg = {"type": mtype, "directSequence": 0, "sessionCode": self.code}
        msg.update(fields)
        return msg

    def e2ee(self, **fields):
        base = {"version": 1, "epoch": "", "senderId": self.local_id, "recipientId": "", "publicKey": "",
                "nonce": "", "counter": 0, "ciphertext": "", "tag": "", "proof": ""}
        base.update(fields)
        return base

    def unwrap(self, key_msg):
        p = key_msg["e2ee"]
        check(p["recipientId"] == self.local_id, "key message for someone else")
        peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), base64.b64decode(p["publicKey"])[-65:])
        ikm = hashlib.sha256(self.private.exchange(ec.ECDH(), peer)).digest()
        prk = hs(hashlib.sha256(b"Parlorvine.E2EE.WrapSalt.v1|" + self.code.encode()).digest(), ikm)
        self.wrap_key = hs(prk, b"Parlorvine.E2EE.Wrap.v1|" + self.local_id.encode() + b"\x01")
        aad = f"Parlorvine.E2EE.Key.v1|{p['epoch']}|{p['senderId']}|{self.local_id}".encode()
        self.group_key = AESGCM(self.wrap_key).decrypt(
            base64.b64decode(p["nonce"]), base64.b64decode(p["ciphertext"]) + base64.b64decode(p["tag"]), aad)
        check(len(self.group_key) == 32, "group key is not 32 bytes")
        self.epoch = p["epoch"]
        text = (f"Parlorvine.E2EE.SAS.v2|{p['epoch']}|{p['senderId']}|{self.local_id}|{p['publicKey']}|"
                f"{b64(self.spki)}")
        v = struct.unpack(">I", hs(self.wrap_key, text.encode())[:4])[0] % 923521
        code = ""
        for _ in range(4):
            code = "ABCDEFGHJKMNPQRSTUVWXYZ23456789"[v % 31] + code
            v //= 31
        self.security_code = code

    def ready_proof(self, sender):
        return hs(self.group_key, f"Parlorvine.E2EE.Ready.v1|{self.epoch}|{sender}".encode())

    @staticmethod
    def nonce(sender, counter):
        return hashlib.sha256(sender.encode()).digest()[:4] + struct.pack(">Q", counter)

    def seal(self, inner):
        self.counter += 1
        aad = f"Parlorvine.E2EE.Data.v1|{self.epoch}|{self.local_id}|{self.counter}|json".encode()
        sealed = AESGCM(self.group_key).encrypt(self.nonce(self.local_id, self.counter),
                                                json.dumps(inner, separators=(",", ":")).encode(), aad)
        return self.envelope("e2ee_data", e2ee=self.e2ee(epoch=self.epoch, counter=self.counter,
                                                         ciphertext=b64(sealed[:-16]), tag=b64(sealed[-16:])))

    def open_data(self, msg):
        p = msg["e2ee"]
        aad = f"Parlorvine.E2EE.Data.v1|{p['epoch']}|{p['senderId']}|{p['counter']}|json".encode()
        return json.loads(AESGCM(self.group_key).decrypt(
            self.nonce(p["senderId"], p["counter"]),
            base64.b64decode(p["ciphertext"]) + base64.b64decode(p["tag"]), aad))

    def open_frame(self, data):
        magic, codec, kind, key, luma1, seq, w, h, dpix, dpiy, dw, dh, length, enc1 = struct.unpack_from(
            "<IBBBBiiiiiiiIB", data)
        check(magic == 0x50564634, f"frame magic {magic:#x}")
        body = data[44:44 + length]
        check(len(body) == length and body[0] == 1, "sealed frame envelope")
        counter = struct.unpack(">Q", body[1:9])[0]
        stream = "|".join(str(x) for x in ["video", codec, kind, seq, w, h, dw or w, dh or h, dpix, dpiy,
                                           "True" if key else "False", luma1 - 1, enc1 - 1])
        aad = f"Parlorvine.E2EE.Data.v1|{self.epoch}|client|{counter}|{stream}".encode()
        plain = AESGCM(self.group_key).decrypt(self.nonce("client", counter), body[9:], aad)
        return {"codec": codec, "key": bool(key), "width": w, "height": h, "payload": plain}


async def check_encoder_has_one_thread():
    """Encodes cancelled while running, then a close at once: the flush must wait for them on the
    encoder's own thread (two threads in one libx264 context crash or hang the peer)."""
    sys.path.insert(0, HERE)
    import numpy as np
    from parlorpeer.encoder import H264Encoder

    encoder = H264Encoder(1280, 720, 30)
    picture = np.random.default_rng(1).integers(0, 256, (720, 1280, 3), dtype=np.uint8)
    encodes = [asyncio.ensure_future(encoder.encode(picture, i == 0)) for i in range(6)]
    await asyncio.sleep(0.01)
    for task in encodes[::2]:
        task.cancel()
    await encoder.close()
    kept = [await task for task in encodes[1::2]]
    check(all(isinstance(units, list) for units in kept), "an encode queued before close did not finish")
    try:
        await encoder.encode(picture, True)
        check(False, "a closed encoder encoded")
    except RuntimeError:
        pass
    print("encoder: cancelled encodes and close run in order on one thread")


async def check_looped_clip():
    """The looped stream: a clip that starts with its key frame, wraps to it, returns to it on a
    key-frame request, and the file a bare decoder reads holds the same units and decodes whole."""
    import tempfile
    import types
    sys.path.insert(0, HERE)
    from parlorpeer.events import EventLog
    from parlorpeer.screen import DemoDesktop
    from parlorpeer.server import PeerConfig
    from parlorpeer.videostream import VideoStream

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "clip.h264")
        cfg = PeerConfig(width=160, height=96, fps=10, video_loop=1.0, video_loop_file=path)
        agent = types.SimpleNamespace(desktop=DemoDesktop(160, 96), events=EventLog(),
                                      service=types.SimpleNamespace(config=cfg))
        stream = VideoStream(agent)
        stream._clip = asyncio.ensure_future(stream._encode_clip(cfg))
        sent = [(await stream._next_clip_unit())[0] for _ in range(13)]
        check([key for _unit, key, _luma in sent] == [True] + [False] * 9 + [True, False, False],
              "the clip does not start with its only key frame and wrap to it")
        check(sent[10][0] == sent[0][0] and sent[12][0] == sent[2][0], "the loop does not repeat the clip")
        stream.force_key = True
        check((await stream._next_clip_unit())[0][1], "a key-frame request does not return to the key frame")
        with open(path, "rb") as f:
            data = f.read()
        units, at = [], 0
        while at < len(data):
            length = struct.unpack(">I", data[at:at + 4])[0]
            units.append(data[at + 4:at + 4 + length])
            at += 4 + length
        check(units == [unit for unit, _key, _luma in sent[:10]], "the clip's file differs from what is sent")
        decoder = av.CodecContext.create("h264", "r")
        pictures = sum(len(decoder.decode(av.Packet(unit))) for unit in units)
        pictures += len(decoder.decode(None))
        check(pictures == 10, f"the clip's file decodes to {pictures} pictures, not 10")
        check(agent.events.last_seq == 1, "no video_loop_ready event")
        await stream.close()
    print("looped clip: key frame first, wraps, key-frame request, file decodes whole")


async def check_demo_direct_picture():
    """The demo's direct track shows the desktop the relay stream sends, at its size; a test
    peer's keeps the test picture by which tests tell the roads apart."""
    import types
    sys.path.insert(0, HERE)
    import peer as command_line
    from parlorpeer.direct import DesktopTrack
    from parlorpeer.screen import DemoDesktop
    from parlorpeer.videostream import VideoStream

    check(command_line.build_config(command_line.parse_args(["serve"])).direct_picture == "test_card",
          "a test peer's direct track is not the test picture")
    cfg = command_line.build_config(command_line.parse_args(["demo"]))
    check(cfg.direct_picture == "desktop", "the demo's direct track is not the desktop")
    agent = types.SimpleNamespace(desktop=DemoDesktop(cfg.width, cfg.height),
                                  service=types.SimpleNamespace(config=cfg))
    stream = VideoStream(agent)
    shown = []
    track = DesktopTrack(lambda: shown.append(stream.current_picture()) or shown[-1])
    picture = (await track.recv()).to_ndarray(format="rgb24")
    check(picture.shape == (cfg.height, cfg.width, 3), f"the direct track's picture is {picture.shape}")
    check((picture == shown[-1]).all(), "the direct track's picture is not the desktop's")
    track.stop()
    print("demo: the direct track shows the relay's desktop at its size")


async def check_paused_track():
    """A paused direct track makes no pictures; resumed, its timestamps take up the time that
    passed, and it goes on at its pace rather than making up the missed pictures in a burst."""
    import time
    from parlorpeer.direct import ScreenTrack

    track = ScreenTrack()
    first = (await track.recv()).pts
    track.pause(True)
    waiting = asyncio.ensure_future(track.recv())
    await asyncio.sleep(0.6)
    check(not waiting.done(), "a paused track made a picture")
    resumed_at = time.monotonic()
    track.pause(False)
    resumed = (await asyncio.wait_for(waiting, 1)).pts
    check(resumed - first >= 0.6 * 90000, f"the timestamps after the pause rose by {resumed - first} only")
    # At its pace the resumed picture and ten more take 11/30 s from the resumption, however late
    # this loop gets to them; made up, they would all come at once.
    for _ in range(10):
        await track.recv()
    paced = time.monotonic() - resumed_at
    check(paced >= 0.2, f"the resumed track made up the missed pictures at once ({paced:.3f} s)")
    track.stop()
    print("direct track: a pause makes no pictures, the time paused is not made up")


async def run_check():
    await check_encoder_has_one_thread()
    await check_looped_clip()
    await check_demo_direct_picture()
    await check_paused_track()
    peer = PeerProcess()
    info = await peer.start()
    try:
        ctx = ssl.create_default_context(cafile=info["ca"])
        async with aiohttp.ClientSession(connector=aiohttp.TCPConnector(ssl=ctx)) as http:
            client = Client(http, info["url"])
            account = info["account"]

            wrong = await client.sign_in(account["id"], account["password"] + "x")
            check(wrong.get("code") == "invalid_credentials", f"wrong password answered {wrong}")
            answer = await client.sign_in(account["id"], account["password"])
            token = answer.get("accessToken")
            check(token, f"sign-in answered {answer}")
            print("signed in")

            async with http.ws_connect(info["url"] + "?role=viewer&name=SELFCHECK",
                                       headers={"Authorization": "Bearer " + token}) as ws:
                async def next_text(mtype):
                    while True:
                        msg = await ws.receive(timeout=10)
                        check(msg.type in (aiohttp.WSMsgType.TEXT, aiohttp.WSMsgType.BINARY), f"socket ended: {msg}")
                        if msg.type == aiohttp.WSMsgType.TEXT:
                            data = json.loads(msg.data)
                            if data["type"] == mtype:
                                return data

                created = await next_text("session_created")
                client.code = created["sessionCode"]
                check(len(client.code) == 6, f"session code {client.code!r}")
                started = await next_text("support_started")
                check(started.get("participantCount") == 1, f"support_started {started}")
                print(f"session {client.code} started")

                await ws.send_str(json.dumps(client.envelope("e2ee_hello", e2ee=client.e2ee(publicKey=b64(client.spki)))))
                client.unwrap(await next_text("e2ee_key"))
                await ws.send_str(json.dumps(client.envelope(
                    "e2ee_ready", e2ee=client.e2ee(epoch=client.epoch, proof=b64(client.ready_proof(client.local_id))))))
                agent_ready = (await next_text("e2ee_ready"))["e2ee"]
                check(base64.b64decode(agent_ready["proof"]) == client.ready_proof(agent_ready["senderId"]),
                      "the agent's ready proof does not verify")
                codes = (await peer.command("security_codes"))["codes"]
                check([c["securityCode"] for c in codes] == [client.security_code],
                      f"security codes differ: client {client.security_code}, peer {codes}")
                print(f"handshake done, security code {client.security_code}", flush=True)

                await ws.send_str(json.dumps(client.seal(client.envelope("keyframe_request"))))
                await ws.send_str(json.dumps(client.seal(client.envelope("input_event", input={
                    "eventType": "key_down", "x": 0, "y": 0, "delta": 0, "keyCode": 0x48, "alt": False,
                    "control": False, "shift": True}))))
                screen = None
                frame = None
                while frame is None or screen is None:
                    msg = await ws.receive(timeout=10)
                    if msg.type == aiohttp.WSMsgType.BINARY:
                        frame = client.open_frame(msg.data)
                    elif msg.type == aiohttp.WSMsgType.TEXT and json.loads(msg.data)["type"] == "e2ee_data":
                        inner = client.open_data(json.loads(msg.data))
                        if inner["type"] == "screen_info":
                            screen = inner["screenInfo"]
                    else:
                        check(msg.type == aiohttp.WSMsgType.TEXT, f"socket ended: {msg}")
                check(screen["width"] == 320 and screen["height"] == 180, f"screen_info {screen}")
                check(frame["codec"] == 2 and frame["key"], f"first frame {frame}")
                decoder = av.CodecContext.create("h264", "r")
                pictures = decoder.decode(av.Packet(frame["payload"])) + decoder.decode(None)
                check(pictures and pictures[0].width == 320, "the frame does not decode as H.264")
                print(f"sealed key frame opened and decoded ({len(frame['payload'])} bytes)")
                # what a long run reads of the stream: the key frame asked for is counted as asked and sent
                video = next(x for x in (await peer.command("status"))["sessions"] if x["code"] == client.code)["video"]
                check(video["keyFrameRequests"] >= 1 and video["keyFramesSent"] >= 1
                      and video["framesSent"] >= video["keyFramesSent"], f"stream figures {video}")

                desktop = await peer.command("wait", event="viewer_message", match={"type": "input_event", "sealed": True})
                check(desktop["event"]["message"]["input"]["keyCode"] == 0x48, "input not seen by the agent")
                check((await peer.command("desktop"))["typedText"] == "H", "typed key not on the desktop")

                async with http.post(info["url"].replace("wss://", "https://").replace("/ws", "/auth/viewer/password-reset/code"),
                                     json={"email": account["id"], "language": "en"}) as resp:
                    check(resp.status == 200 and await resp.json() == {}, f"password-reset/code answered {resp.status}")
                codes = (await peer.command("account_codes"))["codes"]
                check(len(codes) == 1 and len(codes[0]["code"]) == 6, f"account codes {codes}")
                print("account endpoint answered")

                # The sentinel: once "sync" answers, the peer has read everything written before it.
                await ws.send_str(json.dumps(client.seal(client.envelope("input_event", input={
                    "eventType": "key_down", "x": 0, "y": 0, "delta": 0, "keyCode": 0x4A, "alt": False,
                    "control": False, "shift": True}))))
                since = desktop["lastSeq"]
                syncing = asyncio.ensure_future(peer.command("sync"))
                while not syncing.done():
                    # aiohttp answers the ping inside receive()
                    await asyncio.wait([syncing, asyncio.ensure_future(ws.receive(timeout=10))],
                                       return_when=asyncio.FIRST_COMPLETED)
                synced = await syncing
                check(synced["synced"], f"sync covered no socket: {synced}")
                seen = (await peer.command("events", event="viewer_message", since=since,
                                           match={"type": "input_event"}))["events"]
                check(len(seen) == 1, f"the input written before the sync is not in the log: {seen}")
                print("sync answered after the message written before it")

                violations = (await peer.command("violations"))["violations"]
                check(not violations, f"violations of a well-behaved client: {violations}")
                await ws.send_str(json.dumps(client.envelope("keyframe_request")))
                found = await peer.command("wait", event="violation", match={"rule": "must_be_sealed"})
                check(found["event"]["detail"].startswith("keyframe_request"), f"{found}")
                print("a clear message that must be sealed is reported")

                await ws.send_str(json.dumps(client.envelope("viewer_leave", text="left")))
                await ws.close(code=1000, message=b"viewer_leave")
            closed = await peer.command("wait", event="viewer_closed")
            check(closed["event"]["code"] == 1000, f"{closed}")
            errors = await peer.command("events", event="peer_error")
            check(not errors["events"], f"the peer failed inside: {errors['events']}")
    finally:
        rc = await peer.stop()
    check(rc == 0, f"peer exited with {rc}")


def main():
    try:
        asyncio.run(asyncio.wait_for(run_check(), DEADLINE))
    except Failure as exc:
        print(f"FAILED: {exc}", file=sys.stderr)
        return 1
    except asyncio.TimeoutError:
        print("FAILED: timed out", file=sys.stderr)
        return 1
    print("peer self-check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
