"""The agent's screen stream: the desktop picture, H.264-encoded, sealed frame by frame and sent
to every viewer past the handshake; or a clip of it encoded once and sent in a loop; and
hand-made frames for tests."""

import asyncio
import time

import numpy as np

from .encoder import H264Encoder
from .videoframe import CODEC_H264, KIND_FRAME, FrameHeader, build_frame, build_sealed_frame
from .wire import envelope

CURSOR_INTERVAL = 0.1  # cursor_position messages at most ten times a second


class VideoStream:
    def __init__(self, agent):
        self.agent = agent
        self.paused = False
        # clear while a frame is on its way: a pause answers once that frame is out and counted
        self.between_frames = asyncio.Event()
        self.between_frames.set()
        self.force_key = True
        self.sequence = 0
        self.frames_sent = 0
        # what a long run reads of the stream's own timing: key frames sent, key frames asked
        # for, and the longest time between two sent frames since the timing was last read
        self.key_frames_sent = 0
        self.key_frame_requests = 0
        self.last_sent_at = None
        self.longest_gap = 0.0
        self.cursor_dirty = False
        self._cursor_sent_at = 0.0
        self._encoder = None
        self._clip = None  # the looped clip's task: a list of (access unit, is key, luma)
        self._clip_index = 0
        self._picture = None  # (monotonic time, RGB picture) of the latest render

    @property
    def desktop(self):
        return self.agent.desktop

    @property
    def config(self):
        return self.agent.service.config

    def current_picture(self):
        """The desktop now, as both roads send it: a render younger than one frame time of the
        stream is shared, so the relay stream and the direct track (which aiortc paces at its own
        rate) show one picture and the desktop is drawn at most about once per frame time."""
        now = time.monotonic()
        if self._picture is None or now - self._picture[0] >= 1.0 / max(1, self.config.fps):
            self._picture = (now, self.desktop.render(now))
        return self._picture[1]

    async def close(self):
        clip, self._clip = self._clip, None
        if clip is not None and not clip.done():
            clip.cancel()
            try:
                await clip
            except (asyncio.CancelledError, Exception):
                pass
        encoder, self._encoder = self._encoder, None
        if encoder is not None:
            await encoder.close()

    def _encoder_for(self, cfg):
        if self._encoder is None:
            self._encoder = H264Encoder(cfg.width, cfg.height, cfg.fps)
        return self._encoder

    def _header(self, is_key, luma):
        cfg = self.config
        self.sequence += 1
        return FrameHeader(version=4, codec=CODEC_H264, kind=KIND_FRAME, key_frame=is_key,
                           source_luma=luma, sequence=self.sequence, width=cfg.width, height=cfg.height,
                           display_width=cfg.width, display_height=cfg.height, encoder_input_luma=luma)

    async def run(self):
        cfg = self.config
        loop = asyncio.get_running_loop()
        if cfg.video_loop > 0 and self._clip is None:
            self._clip = asyncio.ensure_future(self._encode_clip(cfg))
        period = 1.0 / max(1, cfg.fps)
        next_at = loop.time()
        while True:
            next_at += period
            try:
                await self._stream_once(cfg)
            except Exception as exc:  # one bad frame must not stop the stream
                self.agent.service.peer_error("streaming video", exc)
            delay = next_at - loop.time()
            if delay < 0:
                next_at = loop.time()
                delay = 0
            await asyncio.sleep(delay)

    async def _stream_once(self, cfg):
        targets = self.agent.ready_links()
        if not targets or not cfg.video or self.paused:
            return
        self.between_frames.clear()
        try:
            await self._stream_frame(cfg, targets)
        finally:
            self.between_frames.set()

    async def pause(self):
        """Stops the stream; returns once a frame already on its way has been sent."""
        self.paused = True
        await asyncio.wait_for(self.between_frames.wait(), 30)

    async def _stream_frame(self, cfg, targets):
        await self._send_cursor_if_moved()
        if self._clip is not None:
            units = await self._next_clip_unit()
        else:
            img = self.current_picture()
            luma = self.desktop.mean_luma(img)
            key, self.force_key = self.force_key, False
            if self._encoder is None:
                key = True
            units = [(unit, is_key, luma) for unit, is_key in await self._encoder_for(cfg).encode(img, key)]
        for access_unit, is_key, luma in units:
            header = self._header(is_key, luma)
            frame = build_sealed_frame(header, access_unit, self.agent.crypto)
            self.last_frame = frame
            for link in self.agent.ready_links():
                await link.send_bytes(frame)
            self.frames_sent += 1
            now = time.monotonic()
            if self.last_sent_at is not None:
                self.longest_gap = max(self.longest_gap, now - self.last_sent_at)
            self.last_sent_at = now
            if is_key:
                self.key_frames_sent += 1
            if is_key or self.frames_sent == 1:
                self.agent.events.add("video_frame_sent", sequence=header.sequence, keyFrame=is_key,
                                bytes=len(frame), viewers=[link.id for link in targets])

    def timing(self, reset):
        """The stream's counters and timing; `reset` starts the longest gap afresh."""
        now = time.monotonic()
        out = {"framesSent": self.frames_sent, "keyFramesSent": self.key_frames_sent,
               "keyFrameRequests": self.key_frame_requests, "sequence": self.sequence, "paused": self.paused,
               "forceKey": self.force_key, "longestGapMs": round(self.longest_gap * 1000),
               "sinceLastMs": None if self.last_sent_at is None else round((now - self.last_sent_at) * 1000)}
        if reset:
            self.longest_gap = 0.0
        return out

    async def _encode_clip(self, cfg):
        """Renders and encodes video_loop seconds of the desktop at the stream's rate, as the
        live stream would have shown them; the first unit is the key frame the loop returns to."""
        loop = asyncio.get_running_loop()
        encoder = H264Encoder(cfg.width, cfg.height, cfg.fps)
        clip = []
        try:
            start = self.desktop.started
            for i in range(max(1, round(cfg.video_loop * cfg.fps))):
                img = await loop.run_in_executor(None, self.desktop.render, start + i / cfg.fps)
                luma = self.desktop.mean_luma(img)
                clip += [(unit, is_key, luma) for unit, is_key in await encoder.encode(img, i == 0)]
        finally:
            await encoder.close()
        if not clip or not clip[0][1]:
            raise RuntimeError("the looped clip does not start with a key frame")
        if cfg.video_loop_file:
            with open(cfg.video_loop_file, "wb") as f:
                for unit, _key, _luma in clip:
                    f.write(len(unit).to_bytes(4, "big") + unit)
        self.agent.events.add("video_loop_ready", frames=len(clip), bytes=sum(len(u) for u, _k, _l in clip))
        return clip

    async def clip(self):
        """The looped clip once it is encoded (video_loop > 0 only)."""
        if self._clip is None:
            raise RuntimeError("the stream loops no clip (video_loop is 0)")
        return await self._clip

    async def _next_clip_unit(self):
        clip = await self._clip
        if self.force_key:
            self.force_key = False
            self._clip_index = 0
        unit = clip[self._clip_index]
        self._clip_index = (self._clip_index + 1) % len(clip)
        return [unit]

    async def _send_cursor_if_moved(self):
        cfg = self.config
        now = time.monotonic()
        if not cfg.cursor_messages or not self.cursor_dirty or now - self._cursor_sent_at < CURSOR_INTERVAL:
            return
        pointer = self.desktop.pointer
        if pointer is None:
            return
        self.cursor_dirty = False
        self._cursor_sent_at = now
        px = pointer[0] * cfg.width
        for mon in self.desktop.monitors:
            if mon["streamX"] <= px < mon["streamX"] + mon["streamWidth"] or mon is self.desktop.monitors[-1]:
                x = (px - mon["streamX"]) / mon["streamWidth"]
                msg = envelope("cursor_position", self.agent.code, cursorPosition={
                    "visible": True, "monitorIndex": mon["index"], "x": min(max(x, 0.0), 1.0),
                    "y": pointer[1], "origin": "viewer", "controllerName": ""})
                await self.agent.send(msg)
                return

    async def plain_frames(self, count, width=None, height=None):
        """`count` frames of the desktop as the agent sends them on the direct video channel: the
        header and the H.264 access unit in clear (the channel is end-to-end already, and the
        viewer hands its packets to the decoder as they come), a key frame first. The picture is
        scaled to width x height (the screen's size by default) and encoded apart from the stream,
        so these frames can be told from the relay's by their size."""
        cfg = self.config
        width, height = width or cfg.width, height or cfg.height
        rows = np.linspace(0, cfg.height - 1, height).astype(int)
        columns = np.linspace(0, cfg.width - 1, width).astype(int)
        encoder = H264Encoder(width, height, cfg.fps)
        frames = []
        try:
            for i in range(count):
                img = self.desktop.render()
                picture = np.ascontiguousarray(img[rows][:, columns])
                luma = self.desktop.mean_luma(picture)
                for unit, is_key in await encoder.encode(picture, i == 0):
                    header = self._header(is_key, luma)
                    header.width = header.display_width = width
                    header.height = header.display_height = height
                    frames.append((build_frame(header, unit), header.sequence, is_key))
        finally:
            await encoder.close()
        return frames

    async def send_frame(self, sealed=True, version=4, key_frame=None, counter=None, payload=None,
                         tamper=None, replay_last=False, to=None):
        """A single hand-made frame for tests: clear or sealed, any header version, a replay of
        the last frame, or a frame whose clear header was changed after sealing."""
        targets = [to] if to is not None else self.agent.session.live_links()
        if replay_last:
            frame = self.last_frame
            if frame is None:
                return 0
        else:
            cfg = self.config
            if payload is None:
                units = await self._encoder_for(cfg).encode(self.desktop.render(), True)
                payload, is_key = units[0] if units else (b"", True)
            else:
                is_key = True
            header = self._header(is_key if key_frame is None else key_frame, -1)
            header.version = version
            if sealed:
                frame = build_sealed_frame(header, payload, self.agent.crypto, counter)
            else:
                frame = build_frame(header, payload)
            body = frame[len(header.pack(0)):]
            if tamper == "sequence":
                frame = header.with_changes(sequence=header.sequence + 1).pack(len(body)) + body
            elif tamper == "key_frame":
                frame = header.with_changes(key_frame=not header.key_frame).pack(len(body)) + body
            elif tamper == "ciphertext":
                frame = frame[:-1] + bytes([frame[-1] ^ 1])
            self.last_frame = frame
        sent = 0
        for link in targets:
            if await link.send_bytes(frame):
                sent += 1
        return sent
