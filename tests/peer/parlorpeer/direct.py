"""The agent's side of the direct path, on aiortc: one peer connection with the four data
channels and an H.264 track, the "PVP2" framing, numbering and acknowledgements, written from the
wire description alone (it shares nothing with the viewer). It can misbehave on cue so that the
viewer's handling of faults can be tested.

Only 127.0.0.1 is ever used: aioice is told that loopback is the one host address (it skips
loopback by default), no STUN server is configured, and every candidate the viewer sends (in its
description or trickled) is checked to be 127.0.0.1 before it reaches aiortc."""

import asyncio
import base64
import fractions
import json
import re
import struct
import time
import uuid

import aioice.ice

aioice.ice.get_host_addresses = lambda use_ipv4=True, use_ipv6=True: ["127.0.0.1"]

import av  # noqa: E402
import av.logging  # noqa: E402
import numpy as np  # noqa: E402
from aiortc import (RTCConfiguration, RTCPeerConnection, RTCRtpSender,  # noqa: E402
                    RTCSessionDescription, VideoStreamTrack)
from aiortc.mediastreams import VIDEO_CLOCK_RATE  # noqa: E402
from aiortc.sdp import candidate_from_sdp  # noqa: E402

MAGIC = b"PVP2"
HEADER = struct.Struct("<4sBIII")
VIDEO_KIND, MESSAGE_KIND = 1, 2
CONTROL, POINTER, VIDEO, FILE = ("parlorvine-control-v2", "parlorvine-pointer-v2",
                                 "parlorvine-video-v2", "parlorvine-file-v1")
LABELS = (CONTROL, POINTER, VIDEO, FILE)
PROFILE = "webrtc-h264-v1"
ANSWER_LABEL = "parlorvine-webrtc-h264-v1"
TEXT_PREFIX = "__parlor_p2p_v1:"
ACK = "__p2p_control_ack"
av.logging.set_level(av.logging.ERROR)  # the encoder's statistics are noise in test output
CANDIDATE_ADDRESS = re.compile(r"^a=candidate:\S+ \d+ \S+ \d+ (\S+) \d+", re.M)
FILE_PIECE = 49152

# Settings of the misbehaviour, changed by the driver's "config" command.
DEFAULTS = {
    "withhold_acks": False,        # never acknowledge numbered messages
    "answer_profile": True,        # False: the answer carries neither profile nor label
    "early_candidates": False,     # send the description's candidates as signals before it
    "video_track": True,           # send an H.264 track
}


def frame(kind, frame_id, total, offset, piece):
    return HEADER.pack(MAGIC, kind, frame_id & 0xFFFFFFFF, total, offset) + piece


class Assembly:
    """One payload from pieces in any order; whole when every byte is covered."""

    def __init__(self, total):
        self.total = total
        self.data = bytearray(total)
        self.covered = []

    def add(self, offset, piece):
        if offset + len(piece) > self.total:
            return False
        self.data[offset:offset + len(piece)] = piece
        self.covered.append((offset, offset + len(piece)))
        return True

    def complete(self):
        reach = 0
        for start, end in sorted(self.covered):
            if start > reach:
                return False
            reach = max(reach, end)
        return reach >= self.total


class PausableTrack(VideoStreamTrack):
    """A track whose pictures can stop for a while, as an encoder sends nothing while the screen
    does not change: its sender then sends no RTP, while aiortc's RTCP goes on. The timestamps
    after a pause go on from the time that passed, and no pictures are made up for it."""

    def __init__(self):
        super().__init__()
        self._running = asyncio.Event()
        self._running.set()
        self._paused_at = None
        self.pictures = 0  # made so far

    def pause(self, paused):
        if paused and self._running.is_set():
            self._paused_at = time.time()
            self._running.clear()
        elif not paused and not self._running.is_set():
            if hasattr(self, "_timestamp"):
                self._timestamp += int((time.time() - self._paused_at) * VIDEO_CLOCK_RATE)
            self._running.set()

    async def next_timestamp(self):
        await self._running.wait()
        stamp = await super().next_timestamp()
        self.pictures += 1
        return stamp


class ScreenTrack(PausableTrack):
    """A moving test picture; aiortc encodes it with H.264. Its size tells its pictures from the
    relay's in tests that follow which road a picture took."""

    def __init__(self, width=320, height=240):
        super().__init__()
        self.width, self.height = width, height
        self.count = 0

    async def recv(self):
        pts, time_base = await self.next_timestamp()
        image = np.zeros((self.height, self.width, 3), np.uint8)
        x = (self.count * 4) % self.width
        image[:, x:x + 16] = (255, 128, 0)
        image[: self.height // 4, :, 1] = 200
        self.count += 1
        frame = av.VideoFrame.from_ndarray(image, format="bgr24")
        frame.pts, frame.time_base = pts, time_base
        return frame


class DesktopTrack(PausableTrack):
    """The remote desktop as the relay stream shows it, at the screen's size: `picture()` gives
    the current RGB picture (the source both roads share)."""

    def __init__(self, picture):
        super().__init__()
        self.picture = picture

    async def recv(self):
        pts, time_base = await self.next_timestamp()
        frame = av.VideoFrame.from_ndarray(self.picture(), format="rgb24")
        frame.pts, frame.time_base = pts, time_base
        return frame


class ClipTrack(PausableTrack):
    """The relay stream's looped clip, its H.264 access units sent as they are at the stream's
    rate: both roads then carry the same stream, and what each costs the viewer compares picture
    for picture. `clip()` awaits the clip (a list of (access unit, is key, luma)); every
    resumption starts again at its key frame, as nothing here can make a key frame on request."""

    def __init__(self, clip, fps):
        super().__init__()
        self.clip = clip
        self.ticks = int(VIDEO_CLOCK_RATE / max(1, fps))
        self.index = 0

    def pause(self, paused):
        if not paused:
            self.index = 0
        super().pause(paused)

    async def next_timestamp(self):
        # aiortc's own pacing is fixed at 30 pictures a second; the clip goes at the stream's.
        await self._running.wait()
        if hasattr(self, "_timestamp"):
            self._timestamp += self.ticks
            await asyncio.sleep(self._start + self._timestamp / VIDEO_CLOCK_RATE - time.time())
        else:
            self._start, self._timestamp = time.time(), 0
        self.pictures += 1
        return self._timestamp, fractions.Fraction(1, VIDEO_CLOCK_RATE)

    async def recv(self):
        pts, time_base = await self.next_timestamp()
        clip = await self.clip()
        unit = clip[self.index][0]
        self.index = (self.index + 1) % len(clip)
        packet = av.Packet(unit)
        packet.pts, packet.time_base = pts, time_base
        return packet


class _Muted:
    """A datagram transport that sends nothing."""

    def __init__(self, transport):
        self._transport = transport

    def sendto(self, data, addr=None):
        pass

    def __getattr__(self, name):
        return getattr(self._transport, name)


def payload_of(message):
    p2p = message.get("p2p")
    if p2p is None:
        text = message.get("text") or ""
        if not text.startswith(TEXT_PREFIX):
            return None
        try:
            p2p = json.loads(base64.b64decode(text[len(TEXT_PREFIX):], validate=True))
        except ValueError:
            return None
    if not isinstance(p2p, dict) or not p2p.get("negotiationId"):
        return None
    return p2p


def bundled(sdp):
    """aiortc 1.4 offers every section with its own ICE credentials under one BUNDLE group, which
    webrtcbin refuses; it bundles onto the first section's transport once the answer bundles, so
    the offer is sent as it will be used: every section on the first one's credentials, with the
    candidates of the first only."""
    sections = re.split(r"(?=^m=)", sdp, flags=re.M)
    head, media = sections[0], sections[1:]
    if not media or "a=group:BUNDLE" not in head:
        return sdp
    first = media[0]
    ufrag = re.search(r"^a=ice-ufrag:(\S+)", first, re.M).group(1)
    pwd = re.search(r"^a=ice-pwd:(\S+)", first, re.M).group(1)
    out = [head, first]
    for section in media[1:]:
        section = re.sub(r"^a=ice-ufrag:\S+", "a=ice-ufrag:" + ufrag, section, flags=re.M)
        section = re.sub(r"^a=ice-pwd:\S+", "a=ice-pwd:" + pwd, section, flags=re.M)
        section = re.sub(r"^a=(candidate:.*|end-of-candidates)\r?\n", "", section, flags=re.M)
        out.append(section)
    return "".join(out)


def loopback_only(sdp):
    addresses = CANDIDATE_ADDRESS.findall(sdp)
    return all(a == "127.0.0.1" for a in addresses), addresses


class DirectPeer:
    """One direct path of the agent. `emit(event: dict)` reports everything that happens;
    `send_signal(message: dict)` hands a signalling message to the relay."""

    def __init__(self, session_code, send_signal, emit, make_track=ScreenTrack):
        self.session_code = session_code
        self.make_track = make_track
        self.send_signal = send_signal
        self.emit = emit
        self.config = dict(DEFAULTS)
        self.pc = None
        self.channels = {}
        self.negotiation_id = None
        self.next_sequence = 0
        self.next_frame_id = 0
        self.assemblies = {}
        self.pending_acks = set()
        self.video_track = None
        self.pause_marks = None  # (RTCP packets sent, pictures made) as a pause of the track began

    # -- signalling ------------------------------------------------------------------------

    def _signal(self, mtype, **p2p):
        payload = {"negotiationId": self.negotiation_id, **p2p}
        payload.setdefault("sdpMLineIndex", 0)
        text = TEXT_PREFIX + base64.b64encode(json.dumps(payload).encode()).decode()
        self.send_signal({"type": mtype, "directSequence": 0, "sessionCode": self.session_code,
                          "text": text, "p2p": payload})

    def _new_pc(self):
        if self.pc is not None:
            asyncio.ensure_future(self.pc.close())
        pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
        self.pc = pc
        self.channels = {}
        self.assemblies = {}
        self.pause_marks = None

        @pc.on("datachannel")
        def on_datachannel(channel):
            if pc is self.pc:
                self._adopt(channel)

        @pc.on("connectionstatechange")
        def on_state():
            if pc is self.pc:
                self.emit({"event": "direct_state", "state": pc.connectionState})

        @pc.on("track")
        def on_track(track):
            self.emit({"event": "direct_track", "kind": track.kind})
        return pc

    def _prefer_h264(self, transceiver):
        codecs = [c for c in RTCRtpSender.getCapabilities("video").codecs if c.mimeType == "video/H264"]
        transceiver.setCodecPreferences(codecs)

    async def offer(self, damage=None):
        """`damage` "fingerprint": the offer goes out without its certificate fingerprints, a
        description that the viewer cannot apply."""
        pc = self._new_pc()
        self.negotiation_id = "agent" + uuid.uuid4().hex
        self._adopt(pc.createDataChannel(CONTROL, ordered=True))
        self._adopt(pc.createDataChannel(POINTER, ordered=False, maxRetransmits=0))
        self._adopt(pc.createDataChannel(VIDEO, ordered=False, maxPacketLifeTime=100))
        self._adopt(pc.createDataChannel(FILE, ordered=True))
        self.video_track = self.make_track() if self.config["video_track"] else None
        transceiver = pc.addTransceiver(self.video_track or "video", direction="sendrecv")
        self._prefer_h264(transceiver)
        await pc.setLocalDescription(await pc.createOffer())  # aiortc gathers fully here
        sdp = bundled(pc.localDescription.sdp)
        ok, addresses = loopback_only(sdp)
        assert ok, f"own candidates not on loopback: {addresses}"
        if damage == "fingerprint":
            sdp = re.sub(r"^a=fingerprint:.*\r?\n", "", sdp, flags=re.M)
        elif damage is not None:
            raise ValueError(f"unknown damage {damage!r}")
        self._signal("p2p_offer", sdp=sdp, videoTransportProfile=PROFILE)

    async def handle_signal(self, message):
        p2p = payload_of(message)
        if p2p is None:
            self.emit({"event": "direct_signal_ignored", "type": message.get("type")})
            return
        mtype = message.get("type")
        if mtype == "p2p_offer":
            await self._answer(p2p)
        elif mtype == "p2p_answer" and p2p["negotiationId"] == self.negotiation_id and self.pc:
            sdp = p2p.get("sdp") or ""
            self._check_loopback(sdp)
            await self.pc.setRemoteDescription(RTCSessionDescription(sdp, "answer"))
            self.emit({"event": "direct_answer_applied"})
        elif mtype == "p2p_candidate":
            await self._candidate(p2p)

    def _check_loopback(self, sdp):
        ok, addresses = loopback_only(sdp)
        if not ok:
            self.emit({"event": "direct_violation", "rule": "non_loopback_candidate", "detail": addresses})
            raise ValueError("candidate off loopback")

    async def _answer(self, p2p):
        pc = self._new_pc()
        self.negotiation_id = p2p["negotiationId"]
        sdp = p2p.get("sdp") or ""
        self._check_loopback(sdp)
        await pc.setRemoteDescription(RTCSessionDescription(sdp, "offer"))
        for transceiver in pc.getTransceivers():
            if transceiver.kind == "video":
                if self.config["video_track"]:
                    self.video_track = self.make_track()
                    transceiver.sender.replaceTrack(self.video_track)
                    # A transceiver made by the remote offer only receives until told otherwise.
                    transceiver.direction = "sendrecv"
                self._prefer_h264(transceiver)
        answer = await pc.createAnswer()
        await pc.setLocalDescription(answer)
        local = pc.localDescription.sdp
        ok, addresses = loopback_only(local)
        assert ok, f"own candidates not on loopback: {addresses}"
        if self.config["early_candidates"]:
            self._send_candidates(local)
        extra = {"sdpMid": ANSWER_LABEL, "videoTransportProfile": PROFILE} if self.config["answer_profile"] else {}
        self._signal("p2p_answer", sdp=local, **extra)

    def _send_candidates(self, sdp):
        index = -1
        mid = None
        for line in sdp.splitlines():
            if line.startswith("m="):
                index += 1
            elif line.startswith("a=mid:"):
                mid = line[6:]
            elif line.startswith("a=candidate:") and index == 0:
                self._signal("p2p_candidate", candidate=line[2:], sdpMid=mid, sdpMLineIndex=index,
                             videoTransportProfile=PROFILE)

    async def _candidate(self, p2p):
        line = p2p.get("candidate") or ""
        body = line[2:] if line.startswith("a=") else line
        if not body.startswith("candidate:"):
            return
        candidate = candidate_from_sdp(body[len("candidate:"):])
        if candidate.ip != "127.0.0.1":
            self.emit({"event": "direct_violation", "rule": "non_loopback_candidate", "detail": line})
            return
        candidate.sdpMid = p2p.get("sdpMid")
        candidate.sdpMLineIndex = p2p.get("sdpMLineIndex")
        if self.pc is None or p2p["negotiationId"] != self.negotiation_id:
            self.emit({"event": "direct_candidate_dropped", "candidate": line})
            return
        await self.pc.addIceCandidate(candidate)
        self.emit({"event": "direct_candidate_added", "candidate": line})

    # -- channels ----------------------------------------------------------------------------

    def _adopt(self, channel):
        self.channels[channel.label] = channel

        @channel.on("open")
        def on_open():
            self.emit({"event": "direct_channel_open", "label": channel.label})

        @channel.on("close")
        def on_close():
            self.emit({"event": "direct_channel_closed", "label": channel.label})

        @channel.on("message")
        def on_message(data):
            if self.channels.get(channel.label) is channel:
                self._received(channel.label, data)

        if channel.readyState == "open":
            self.emit({"event": "direct_channel_open", "label": channel.label})

    def _received(self, label, data):
        if isinstance(data, str):
            self._message(label, data.encode())
            return
        if len(data) < HEADER.size:
            return
        magic, kind, frame_id, total, offset = HEADER.unpack_from(data)
        piece = data[HEADER.size:]
        if magic != MAGIC or kind != MESSAGE_KIND or total == 0:
            return
        held = self.assemblies.get(label)
        if held is None or held[0] != frame_id or held[1].total != total:
            held = (frame_id, Assembly(total))
        if not held[1].add(offset, piece):
            return
        self.assemblies[label] = held
        if held[1].complete():
            del self.assemblies[label]
            self._message(label, bytes(held[1].data))

    def _message(self, label, raw):
        try:
            message = json.loads(raw)
        except ValueError:
            self.emit({"event": "direct_undecodable", "label": label, "bytes": len(raw)})
            return
        if message.get("type") == ACK:
            self.pending_acks.discard(int(message.get("text", "0")))
            self.emit({"event": "direct_ack", "label": label, "sequence": int(message.get("text", "0"))})
            return
        sequence = message.get("directSequence") or 0
        self.emit({"event": "direct_message", "label": label, "type": message.get("type"),
                   "directSequence": sequence, "message": message})
        if sequence >= 1 and not self.config["withhold_acks"]:
            ack = {"type": ACK, "directSequence": 0, "text": str(sequence)}
            self._send_frames(FILE if label == FILE else CONTROL, json.dumps(ack).encode(), MESSAGE_KIND)

    def _send_frames(self, label, payload, kind, piece_bytes=None, order="forward", duplicate=False,
                     overlap=False):
        channel = self.channels.get(label)
        if channel is None or channel.readyState != "open":
            return False
        self.next_frame_id += 1
        piece_bytes = piece_bytes or len(payload)
        pieces = [(o, payload[o:o + piece_bytes]) for o in range(0, len(payload), piece_bytes)]
        if overlap and len(pieces) > 1:
            # A piece straddling two others, sent before them: it alone covers nothing whole.
            half = piece_bytes // 2
            pieces.insert(0, (half, payload[half:half + piece_bytes]))
        if order == "reverse":
            pieces.reverse()
        elif order == "shuffle":
            pieces = pieces[1::2] + pieces[0::2]
        if duplicate:
            pieces = [p for p in pieces for _ in (0, 1)]
        for offset, piece in pieces:
            channel.send(frame(kind, self.next_frame_id, len(payload), offset, piece))
        return True

    def send_message(self, label, message, numbered=True, piece_bytes=None, **how):
        if numbered:
            self.next_sequence += 1
            message["directSequence"] = self.next_sequence
            self.pending_acks.add(self.next_sequence)
        message.setdefault("directSequence", 0)
        message.setdefault("sessionCode", self.session_code)
        data = json.dumps(message).encode()
        if label == FILE and piece_bytes is None:
            piece_bytes = FILE_PIECE
        sent = self._send_frames(label, data, MESSAGE_KIND, piece_bytes, **how)
        return sent, message.get("directSequence")

    def send_video_packet(self, packet, piece_bytes=16384, **how):
        return self._send_frames(VIDEO, packet, VIDEO_KIND, piece_bytes, **how)

    def open_channel(self, label):
        """Opens one more channel on the working path, as the far side may at any time."""
        if self.pc is None:
            return False
        self._adopt(self.pc.createDataChannel(label))
        return True

    def open_channel_as(self, label):
        """One more channel under `label` exactly, also one a channel of the path already has."""
        if self.pc is None:
            return False
        self._adopt(self.pc.createDataChannel(label))
        return True

    def lose(self, mode):
        """The path ends without the viewer being told in order: "close" closes the peer
        connection (as an agent that quits does), "silence" leaves everything open but neither
        sends nor takes another datagram on it (as a network that drops the packets). Only the
        current path is touched; a later negotiation works as usual."""
        pc = self.pc
        if pc is None:
            return False
        if mode == "close":
            self.pc = None
            self.channels = {}
            asyncio.ensure_future(pc.close())
            return True
        if mode != "silence":
            raise ValueError(f"unknown mode {mode!r}")
        transports = {pc.sctp.transport.transport} if pc.sctp else set()
        transports |= {t.receiver.transport.transport for t in pc.getTransceivers() if t.receiver.transport}
        for ice in transports:
            for protocol in ice._connection._protocols:
                protocol.datagram_received = lambda data, addr: None
                protocol.transport = _Muted(protocol.transport)
        return True

    async def replace(self, delay):
        """The path replaced as an agent replaces it: its peer connection closed as "close" loses
        it, and a new offer `delay` s after the close has ended. False without a path."""
        pc = self.pc
        if pc is None:
            return False
        self.pc = None
        self.channels = {}
        await pc.close()
        await asyncio.sleep(delay)
        await self.offer()
        return True

    def pause_video(self, paused):
        """Stops (or resumes) the track's pictures; the path and everything else on it go on.
        Returns the RTCP packets the track's sender sent and the pictures the track made since the
        pause began, or None without a track on a path."""
        track = self.video_track
        sender = next((t.sender for t in self.pc.getTransceivers() if t.sender.track is track),
                      None) if self.pc is not None and track is not None else None
        if sender is None:
            return None
        if not hasattr(sender, "rtcp_sent"):
            sender.rtcp_sent = 0
            send = sender._send_rtcp

            async def counted(packets):
                sender.rtcp_sent += 1
                await send(packets)
            sender._send_rtcp = counted
        if paused and self.pause_marks is None:
            self.pause_marks = (sender.rtcp_sent, track.pictures)
        marks = self.pause_marks or (sender.rtcp_sent, track.pictures)
        if not paused:
            self.pause_marks = None
        track.pause(paused)
        return {"rtcpSent": sender.rtcp_sent - marks[0], "pictures": track.pictures - marks[1]}

    def close_channel(self, label):
        channel = self.channels.get(label)
        if channel is None:
            return False
        channel.close()
        return True

    async def close(self):
        if self.pc is not None:
            await self.pc.close()
            self.pc = None
