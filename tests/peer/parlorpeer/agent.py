"""The agent on the simulated remote computer: its side of the encryption handshake, the sealed
message traffic, the H.264 screen stream and the answers to the viewer's requests.

The agent reaches viewers only through `ViewerLink.send_text` / `send_bytes`, so a second road (the
direct path) can be added beside the relay without touching the handshake or the features."""

import asyncio

import numpy as np

from . import features
from .agentdirect import AgentDirect
from .e2ee import SPKI_PREFIX, AgentCrypto, CryptoError, open_sealed, ready_proof
from .filetransfer import FileTransfers, file_content
from .png import encode_rgba
from .schema import CLEAR_TYPES, LOCAL_ID_RE, check_envelope
from .screen import ARROW_FILL, ARROW_OUTLINE, DemoDesktop
from .videostream import VideoStream
from .voice import Voice
from .wire import WireError, b64d, b64e, dumps, envelope, for_log, loads_checked


class ViewerKeyState:
    """What the agent knows of one viewer's encryption instance (one hello)."""

    def __init__(self, local_id, public_text):
        self.local_id = local_id
        self.public_text = public_text
        self.key_epoch = None
        self.security_code = None
        self.ready_epoch = None
        self.last_counter = 0


class Agent:
    def __init__(self, service, session):
        self.service = service
        self.session = session
        cfg = service.config
        self.crypto = AgentCrypto(session.code)
        self.group_keys = {}
        self.desktop = DemoDesktop(cfg.width, cfg.height, cfg.monitors, cfg.machine_name)
        self.keys = {}
        # Per viewer, the confirmed keys of before a rekey, until the viewer's new hello: what it
        # sealed before it read the rekey is still on its way.
        self.retired_keys = {}
        self.joined = False
        self.video = VideoStream(self)
        self.clipboard = ""
        self.recording_requests = {}
        self.active_recording = None
        self._stream_task = None
        self._tasks = set()
        self.files = FileTransfers(self)
        self.voice = Voice(self)
        self.direct = AgentDirect(self)

    @property
    def events(self):
        return self.service.events

    @property
    def code(self):
        return self.session.code

    # -- lifecycle ------------------------------------------------------------------------

    def start(self):
        self.joined = True
        if self._stream_task is None:
            self._stream_task = asyncio.ensure_future(self.video.run())

    async def stop(self):
        self.joined = False
        await self.voice.stop()
        tasks = [t for t in [self._stream_task, *self._tasks] if t is not None]
        self._stream_task = None
        for task in tasks:
            task.cancel()
        for task in tasks:
            try:
                await task
            except (asyncio.CancelledError, Exception):
                pass
        await self.video.close()
        await self.direct.close()

    def later(self, delay, coro_fn, *args):
        async def run():
            await asyncio.sleep(delay)
            await coro_fn(*args)
        return self.spawn(run())

    def spawn(self, coro):
        task = asyncio.ensure_future(coro)
        self._tasks.add(task)
        task.add_done_callback(self._tasks.discard)
        return task

    def forget(self, link):
        self.keys.pop(link.id, None)
        self.retired_keys.pop(link.id, None)
        self.direct.forget(link)

    def ready_links(self):
        group = self.crypto.group
        if group is None:
            return []
        return [link for link in self.session.live_links()
                if (s := self.keys.get(link.id)) is not None and s.ready_epoch == group.epoch]

    # -- sending --------------------------------------------------------------------------

    async def send(self, msg: dict, sealed=True, to=None):
        """Sends one message from the agent; sealed messages go only to viewers that finished the
        handshake for the current key."""
        if sealed:
            targets = [to] if to is not None else self.ready_links()
            if not targets or self.crypto.group is None:
                return 0
            payload = self.crypto.seal_json(dumps(msg).encode())
            text = dumps(envelope("e2ee_data", self.code, e2ee=payload))
        else:
            targets = [to] if to is not None else self.session.live_links()
            text = dumps(msg)
        sent = 0
        for link in targets:
            if await link.send_text(text, sent_type=msg.get("type"), sealed=sealed):
                sent += 1
        return sent

    # -- messages from viewers ----------------------------------------------------------

    async def on_message(self, link, msg):
        mtype = msg["type"]
        if mtype == "e2ee_hello":
            await self._hello(link, msg)
        elif mtype == "e2ee_ready":
            await self._viewer_ready(link, msg)
        elif mtype == "e2ee_data":
            await self._data(link, msg)
        elif mtype.startswith("p2p_"):
            self.events.add("p2p_signal", viewer=link.id, type=mtype, p2p=msg.get("p2p"))
            self.spawn(self.direct.handle_signal(link, msg))
        elif mtype == "client_removal_request":
            accepted = self.service.config.client_removal == "accept"
            reply = envelope("client_removal_status", self.code, accepted=accepted,
                             machineName=self.service.config.machine_name)
            await self.send(reply, sealed=False, to=link)

    def _violation(self, link, rule, detail):
        self.events.violation(rule, detail, viewer=link.id)

    async def _hello(self, link, msg):
        p = msg.get("e2ee") or {}
        local_id, public_text = p.get("senderId"), p.get("publicKey")
        if not isinstance(local_id, str) or not LOCAL_ID_RE.match(local_id):
            self._violation(link, "e2ee_hello", f"senderId {local_id!r} is not 32 upper-case hex digits")
        try:
            spki = b64d(public_text)
            if len(spki) != 91 or spki[:26] != SPKI_PREFIX:
                self._violation(link, "e2ee_hello", f"publicKey is {len(spki)} bytes, not a P-256 SPKI")
        except WireError:
            self._violation(link, "e2ee_hello", "publicKey is not Base64")
            return
        if p.get("version") != 1 or any(p.get(k) != "" for k in ("epoch", "recipientId", "nonce", "ciphertext", "tag", "proof")) or p.get("counter") != 0:
            self._violation(link, "e2ee_hello", f"hello fields differ from the protocol: {p}")
        state = ViewerKeyState(local_id, public_text)
        self.keys[link.id] = state
        # The viewer sends its hello as it reads the rekey; nothing sealed may follow it before
        # the new ready proof.
        self.retired_keys.pop(link.id, None)
        self.events.add("e2ee_hello", viewer=link.id, localId=local_id)
        mode = self.service.config.e2ee_answer
        if mode == "none":
            return
        await self._send_key(link, state, tamper=(mode == "bad_key"))

    async def _send_key(self, link, state, tamper=False):
        if self.crypto.group is None:
            self.crypto.new_group_key()
        self.group_keys[self.crypto.group.epoch] = self.crypto.group
        try:
            payload, _wrap, code = self.crypto.wrap_for(
                state.local_id, state.public_text, bare_point=self.service.config.key_public_format == "point")
        except CryptoError as exc:
            self._violation(link, "e2ee_hello", f"public key unusable: {exc}")
            return
        if tamper:
            raw = bytearray(b64d(payload["ciphertext"]))
            raw[0] ^= 0x01
            payload["ciphertext"] = b64e(bytes(raw))
        state.key_epoch = payload["epoch"]
        state.security_code = code
        key_msg = envelope("e2ee_key", self.code, e2ee=payload)
        if self.service.config.broadcast_keys:
            await self.send(key_msg, sealed=False)
        else:
            await self.send(key_msg, sealed=False, to=link)
        self.events.add("e2ee_key_sent", viewer=link.id, localId=state.local_id, epoch=state.key_epoch,
                        securityCode=code, tampered=tamper)

    async def _viewer_ready(self, link, msg):
        p = msg.get("e2ee") or {}
        state = self.keys.get(link.id)
        if state is None or state.key_epoch is None:
            self._violation(link, "e2ee_ready", "ready before the key message")
            return
        epoch = p.get("epoch")
        group = self.group_keys.get(epoch)
        ok = True
        if p.get("senderId") != state.local_id:
            self._violation(link, "e2ee_ready", f"senderId {p.get('senderId')!r} is not the hello's {state.local_id}")
            ok = False
        if epoch != state.key_epoch or group is None:
            self._violation(link, "e2ee_ready", f"epoch {epoch!r}, key message had {state.key_epoch!r}")
            ok = False
        if p.get("version") != 1 or any(p.get(k) != "" for k in ("recipientId", "publicKey", "nonce", "ciphertext", "tag")) or p.get("counter") != 0:
            self._violation(link, "e2ee_ready", f"ready fields differ from the protocol: {p}")
        if ok:
            try:
                proof = b64d(p.get("proof"))
            except WireError:
                proof = b""
            if proof != ready_proof(group.key, epoch, state.local_id):
                self._violation(link, "e2ee_ready", "ready proof does not verify")
                ok = False
        self.events.add("e2ee_ready_received", viewer=link.id, verified=ok)
        if not ok:
            return
        if self.service.config.e2ee_ready_answer == "none":
            self.events.add("e2ee_ready_withheld", viewer=link.id, epoch=epoch)
            return
        state.ready_epoch = epoch
        await self.send(envelope("e2ee_ready", self.code, e2ee=self.crypto.ready_payload()), sealed=False, to=link)
        self.events.add("e2ee_ready_verified", viewer=link.id, localId=state.local_id, epoch=epoch,
                        securityCode=state.security_code)
        self.video.force_key = True
        await self._send_screen_state(link)

    async def _send_screen_state(self, link):
        cfg = self.service.config
        screen = {"width": cfg.width, "height": cfg.height, "platform": cfg.platform,
                  "monitors": self.desktop.monitors}
        await self.send(envelope("screen_info", self.code, machineName=cfg.machine_name, screenInfo=screen), to=link)
        if cfg.cursor_messages:
            rgba = np.zeros(ARROW_OUTLINE.shape + (4,), dtype=np.uint8)
            rgba[ARROW_OUTLINE] = (0, 0, 0, 255)
            rgba[ARROW_FILL] = (255, 255, 255, 255)
            shape = {"visible": True, "hotspotX": 0, "hotspotY": 0, "pngData": b64e(encode_rgba(rgba))}
            await self.send(envelope("cursor_shape", self.code, cursorShape=shape), to=link)

    async def _data(self, link, msg):
        p = msg.get("e2ee") or {}
        state = self.keys.get(link.id) or self.retired_keys.get(link.id)
        if state is None or state.ready_epoch is None:
            self._violation(link, "sealed_too_early", "e2ee_data before the agent's ready proof was sent")
            return
        epoch, sender, counter = p.get("epoch"), p.get("senderId"), p.get("counter")
        if p.get("version") != 1 or any(p.get(k) != "" for k in ("recipientId", "publicKey", "nonce", "proof")):
            self._violation(link, "e2ee_data", f"envelope fields differ from the protocol: "
                            f"{ {k: p.get(k) for k in ('version', 'recipientId', 'publicKey', 'nonce', 'proof')} }")
        if sender != state.local_id:
            self._violation(link, "e2ee_data", f"senderId {sender!r} is not the hello's {state.local_id}")
        if not isinstance(counter, int) or counter <= state.last_counter:
            self._violation(link, "counter_not_rising", f"counter {counter!r} after {state.last_counter}")
            return
        group = self.group_keys.get(epoch)
        try:
            plaintext = open_sealed(group, sender, counter, b64d(p.get("ciphertext")), b64d(p.get("tag")))
        except (CryptoError, WireError, TypeError) as exc:
            self._violation(link, "unopenable", f"e2ee_data counter {counter} does not open: {exc}")
            return
        state.last_counter = counter
        try:
            inner, duplicates = loads_checked(plaintext.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            self._violation(link, "sealed_json", "the sealed plaintext is not JSON")
            return
        problems = check_envelope(inner, self.code)
        if duplicates:
            problems.append(("duplicate_key", f"keys {duplicates}"))
        inner_type = inner.get("type") if isinstance(inner, dict) else None
        self.events.add("viewer_message", viewer=link.id, type=inner_type, sealed=True, counter=counter,
                        message=for_log(inner))
        for rule, detail in problems:
            self._violation(link, rule, detail)
        if inner_type in CLEAR_TYPES or inner_type == "e2ee_data":
            self._violation(link, "should_be_clear", f"{inner_type} arrived sealed")
            return
        if inner_type is not None:
            await self._feature(link, inner)

    # -- features -------------------------------------------------------------------------

    async def _feature(self, link, m):
        cfg = self.service.config
        t = m["type"]
        if t == "input_event" and isinstance(m.get("input"), dict):
            self.desktop.handle_input(m["input"], link.name)
            if m["input"].get("eventType", "").startswith("mouse"):
                self.video.cursor_dirty = True
        elif t == "keyframe_request":
            self.video.key_frame_requests += 1
            self.video.force_key = True
        elif t in ("voice_call", "audio_subscribe"):
            await self.voice.handle(link, m)
        elif t == "transport_route":
            link.transport_route = m.get("text")
        elif t == "power_command":
            action = m.get("powerAction")
            ok = cfg.power_result == "accept"
            code = features.POWER_STATUS.get(action) if ok else "power_command_failed"
            text = features.POWER_TEXT.get(action, "") if ok else "The power command failed."
            reply = envelope("power_status", self.code, powerAction=action, statusCode=code, text=text)
            await self.send(reply, to=link)
        elif t == "system_info_request":
            if cfg.system_info_answer == "silent":
                return
            payload = features.system_info(m["systemInfo"].get("requestId", ""), cfg.machine_name,
                                           cfg.width, cfg.height, cfg.monitors, extra_value=cfg.extra_info_value)
            await self.send(envelope("system_info_response", self.code, systemInfo=payload), to=link)
        elif t == "file_browse_request":
            if cfg.file_browse_answer == "silent":
                return
            fb = m["fileBrowser"]
            listing = features.file_listing(fb.get("requestId", ""), fb.get("path", ""), cfg.extra_file_name)
            await self.send(envelope("file_browse_response", self.code, fileBrowser=listing), to=link)
        elif t.startswith("file_transfer_") and isinstance(m.get("fileTransfer"), dict):
            await self.files.handle(link, t, m["fileTransfer"])
        elif t == "file_download_request":
            path = m["fileBrowser"].get("path", "")
            found = features.find_file(path)
            if found is None:
                listing = {"requestId": m["fileBrowser"].get("requestId", ""), "path": path,
                           "error": "The file does not exist.", "entries": []}
                await self.send(envelope("file_browse_response", self.code, fileBrowser=listing), to=link)
            else:
                name, size = found
                self.spawn(self.files.offer(link, name, file_content(name, size)))
        elif t == "recording_request":
            rid = m["recording"].get("requestId", "")
            self.recording_requests[rid] = "pending"
            if cfg.recording_decision in ("accept", "reject"):
                self.later(cfg.recording_delay, self.decide_recording, rid, cfg.recording_decision == "accept")
        elif t == "recording_cancel":
            self.recording_requests[m["recording"].get("requestId", "")] = "cancelled"
        elif t == "recording_state":
            rec = m["recording"]
            self.active_recording = rec.get("requestId") if rec.get("active") else None
        elif t == "clipboard" and isinstance(m.get("clipboard"), dict):
            cb = m["clipboard"]
            if cb.get("action") == "ownership" and cb.get("kind") == "text":
                self.clipboard = cb.get("text", "")
                self.desktop.banner = "clipboard: " + self.clipboard[:40].replace("\n", " ")
            elif cb.get("action") == "session_chat" and cfg.chat_echo:
                reply = envelope("chat_message", self.code,
                                 chat=features.chat_reply(cb.get("text", ""), cfg.remote_user))
                self.later(0.3, self.send, reply)

    async def decide_recording(self, request_id, accepted):
        if self.recording_requests.get(request_id) != "pending":
            return
        self.recording_requests[request_id] = "accepted" if accepted else "refused"
        msg = envelope("recording_decision", self.code, accepted=accepted,
                       recording={"requestId": request_id, "active": accepted})
        await self.send(msg)

    # -- scripted events ------------------------------------------------------------------

    async def rekey(self):
        """A new group key; every viewer starts its encryption over with a new hello."""
        self.crypto.new_group_key()
        for link in self.session.live_links():
            state = self.keys.pop(link.id, None)
            if state is not None and state.ready_epoch is not None:
                self.retired_keys[link.id] = state
            await self.send(envelope("e2ee_rekey", self.code), sealed=False, to=link)

    async def rotate_key(self):
        """A new group key sent to each viewer's current instance, without a new hello."""
        self.crypto.new_group_key()
        for link in self.session.live_links():
            state = self.keys.get(link.id)
            if state is not None:
                await self._send_key(link, state)

    async def restart(self, delay=1.0):
        """The agent goes away and comes back with new keys, as after a restart of its program."""
        self.events.add("agent_restarting", delay=delay)
        for link in self.session.live_links():
            await self.send(envelope("peer_reconnecting", self.code), sealed=False, to=link)
        self.video.paused = True
        await asyncio.sleep(delay)
        self.crypto = AgentCrypto(self.code)
        self.group_keys.clear()
        self.keys.clear()
        self.video.paused = False
        await self.session.announce_support()

    async def move_remote_cursor(self, x, y, monitor=0):
        msg = envelope("cursor_position", self.code, cursorPosition={
            "visible": True, "monitorIndex": monitor, "x": x, "y": y, "origin": "client",
            "controllerName": self.service.config.remote_user})
        return await self.send(msg)
