"""The remote computer's sound: voice calls with the viewer and its system audio.

Calls follow the viewer's rules from the other side: either side may call ("request", then
"accept" by the called side and "ready" by the caller), both send "audio" frames and a "ping"
every 2 s while active, either ends with "end". Audio the agent plays is made at test time
(tones, espeak-ng speech) and coded with PyAV's libopus encoder in 20 ms packets; what the
viewer sends is decoded and kept, so tests can analyse it. System audio starts on
"audio_subscribe" and streams a tone (left and right may differ) at real time."""

import asyncio
import fractions
import subprocess
import time
import uuid

import av
import numpy as np

from .wire import WireError, b64d, b64e, envelope

RATE = 48000
FRAME = 960  # 20 ms


class OpusCoder:
    """20 ms Opus packets of float samples, both ways (libopus through PyAV)."""

    def __init__(self, channels=1, bitrate=32000):
        self.channels = channels
        layout = "mono" if channels == 1 else "stereo"
        self.encoder = av.CodecContext.create("libopus", "w")
        self.encoder.sample_rate = RATE
        self.encoder.layout = layout
        self.encoder.format = "flt"
        self.encoder.bit_rate = bitrate
        self.encoder.time_base = fractions.Fraction(1, RATE)
        self.encoder.open()
        self.decoder = av.CodecContext.create("libopus", "r")
        self.decoder.sample_rate = RATE
        self.decoder.layout = layout
        self.pts = 0

    def encode(self, samples: np.ndarray):
        """Packets of whole 20 ms frames of `samples` (frames x channels, float32)."""
        packets = []
        for at in range(0, len(samples) - FRAME + 1, FRAME):
            block = np.ascontiguousarray(samples[at:at + FRAME].reshape(1, -1), dtype=np.float32)
            frame = av.AudioFrame.from_ndarray(block, format="flt", layout=self.encoder.layout.name)
            frame.sample_rate = RATE
            frame.pts = self.pts
            self.pts += FRAME
            packets.extend(bytes(p) for p in self.encoder.encode(frame))
        return packets

    def decode(self, packet: bytes) -> np.ndarray:
        """Float samples of one packet, interleaved; raises on a packet that does not decode."""
        out = []
        for frame in self.decoder.decode(av.Packet(packet)):
            data = frame.to_ndarray()
            if data.dtype == np.int16:
                data = data.astype(np.float32) / 32768.0
            out.append(data.reshape(-1))
        return np.concatenate(out) if out else np.zeros(0, np.float32)


def tone(frequency, seconds, amplitude=0.4, start=0):
    n = np.arange(start, start + int(seconds * RATE))
    return (amplitude * np.sin(2 * np.pi * frequency * n / RATE)).astype(np.float32)


def speech(text, amplitude=0.6):
    """`text` spoken by espeak-ng, at 48 kHz, peak `amplitude`."""
    wav = subprocess.run(["espeak-ng", "--stdout", "-s", "150", text], check=True,
                         capture_output=True, timeout=30).stdout
    with av.open(__import__("io").BytesIO(wav)) as container:
        resampler = av.AudioResampler(format="flt", layout="mono", rate=RATE)
        chunks = []
        for frame in container.decode(audio=0):
            for out in resampler.resample(frame):
                chunks.append(out.to_ndarray().reshape(-1))
        for out in resampler.resample(None):
            chunks.append(out.to_ndarray().reshape(-1))
    samples = np.concatenate(chunks).astype(np.float32)
    peak = float(np.max(np.abs(samples))) or 1.0
    return samples * (amplitude / peak)


def sound(wanted: dict) -> np.ndarray:
    """The samples a command asks for: {"tone": Hz, "seconds", "amplitude"} or {"speech": text}."""
    if "speech" in wanted:
        return speech(str(wanted["speech"]), float(wanted.get("amplitude", 0.6)))
    return tone(float(wanted.get("tone", 440)), float(wanted.get("seconds", 1.0)), float(wanted.get("amplitude", 0.4)))


class Call:
    def __init__(self, call_id, link, caller):
        self.id = call_id
        self.link = link
        self.caller = caller  # the agent started it
        self.state = "waiting" if caller else "incoming"
        self.sequence = 0
        self.last_received = 0
        self.received = []  # (sequence, packet bytes) of the viewer's frames, in arrival order
        self.decoded = []  # float arrays of those frames
        self.coder = OpusCoder(1)
        self.pinger = None
        self.player = None
        self.ended_by = None
        self.reason = None
        self.pings = 0

    def describe(self):
        sizes = [len(p) for _, p in self.received]
        sequences = [s for s, _ in self.received]
        return {"callId": self.id, "state": self.state, "caller": self.caller, "framesReceived": len(sizes),
                "largestFrame": max(sizes, default=0), "smallestFrame": min(sizes, default=0),
                "sequencesRising": all(b > a for a, b in zip(sequences, sequences[1:])),
                "firstSequence": sequences[0] if sequences else 0, "firstSequences": sequences[:500],
                "sent": self.sequence,
                "pingsReceived": self.pings, "endedBy": self.ended_by, "reason": self.reason}


class Voice:
    """The agent's sound: at most one call, and the system-audio stream per viewer."""

    def __init__(self, agent):
        self.agent = agent
        self.call = None
        self.ended = []
        # "manual" waits for call_accept; "accept", "decline", "busy" answer at once.
        self.answer = "manual"
        self.pings = True
        self.system = {}  # link id -> task of the system-audio stream
        self.system_sound = {"left": 440.0, "right": 660.0, "channels": 2, "amplitude": 0.4}
        self.system_sequence = 0

    @property
    def events(self):
        return self.agent.events

    async def stop(self):
        if self.call is not None:
            self._finish(self.call, "stop")
        for task in self.system.values():
            task.cancel()
        self.system.clear()

    # -- messages from the viewer ---------------------------------------------------------

    async def handle(self, link, m):
        if m["type"] == "audio_subscribe":
            await self._subscribe(link, m.get("audioSubscription") or {})
            return
        vc = m.get("voiceCall")
        if not isinstance(vc, dict):
            return
        call_id, action = vc.get("callId"), vc.get("action")
        call = self.call
        if action != "audio":
            self.events.add("voice_call", viewer=link.id, callId=call_id, action=action, reason=vc.get("reason"))
        if action == "request":
            if call is not None and call.id != call_id or self.answer == "busy":
                await self._send(link, call_id, "decline", reason="busy")
                return
            if call is None:
                self.call = Call(call_id, link, caller=False)
                if self.answer == "accept":
                    await self.accept()
                elif self.answer == "decline":
                    await self.end(action="decline")
            return
        if call is None or call.id != call_id:
            return
        if action == "accept" and call.caller and call.state == "waiting":
            call.state = "active"
            await self._send(link, call.id, "ready")
            self._start_pings(call)
        elif action == "ready" and not call.caller and call.state == "starting":
            call.state = "active"
            self._start_pings(call)
        elif action == "audio" and call.state == "active":
            self._received(call, vc.get("frame"))
        elif action == "ping":
            call.pings += 1
        elif action in ("end", "decline"):
            call.ended_by = "viewer"
            call.reason = vc.get("reason")
            self._finish(call, "viewer")

    def _received(self, call, frame):
        if not isinstance(frame, dict):
            self.agent._violation(call.link, "voice_frame", "an audio message without frame")
            return
        try:
            packet = b64d(frame.get("opusData"))
        except WireError:
            self.agent._violation(call.link, "voice_frame", "opusData is not Base64")
            return
        seq = frame.get("sequence")
        if frame.get("sampleRate") != RATE or frame.get("channels") != 1 or frame.get("bitrate") != 32000:
            self.agent._violation(call.link, "voice_frame", f"frame format {frame}")
        if len(packet) > 80:
            self.agent._violation(call.link, "voice_frame", f"a frame of {len(packet)} bytes")
        call.received.append((seq, packet))
        try:
            call.decoded.append(call.coder.decode(packet))
        except Exception as exc:  # noqa: BLE001 - any decoder complaint is the viewer's fault
            self.agent._violation(call.link, "voice_frame", f"frame {seq} does not decode: {exc}")

    # -- the agent's side of a call -------------------------------------------------------

    async def _send(self, link, call_id, action, reason=None, frame=None):
        vc = {"callId": call_id, "action": action}
        if reason is not None:
            vc["reason"] = reason
        if frame is not None:
            vc["frame"] = frame
        msg = envelope("voice_call", self.agent.code, viewerName=self.agent.service.config.remote_user, voiceCall=vc)
        return await self.agent.send(msg, to=link)

    async def start_call(self, link):
        if self.call is not None:
            raise ValueError("a call is running")
        call = Call(uuid.uuid4().hex, link, caller=True)
        self.call = call
        await self._send(link, call.id, "request")
        return call

    async def accept(self):
        call = self.call
        if call is None or call.caller or call.state != "incoming":
            raise ValueError("no incoming call")
        call.state = "starting"
        await self._send(call.link, call.id, "accept")

    async def end(self, action="end", reason=None):
        call = self.call
        if call is None:
            raise ValueError("no call")
        if call.state == "incoming":
            action = "decline"
        await self._send(call.link, call.id, action, reason=reason)
        call.ended_by = "agent"
        self._finish(call, "agent")

    def _finish(self, call, by):
        call.state = "ended"
        for task in (call.pinger, call.player):
            if task is not None:
                task.cancel()
        self.ended.append(call)
        if self.call is call:
            self.call = None
        self.events.add("voice_call_ended", callId=call.id, by=by, reason=call.reason)

    def _start_pings(self, call):
        self.events.add("voice_call_active", callId=call.id)

        async def ping():
            while call.state == "active":
                await asyncio.sleep(2.0)
                if call.state == "active" and self.pings:
                    await self._send(call.link, call.id, "ping")
        call.pinger = self.agent.spawn(ping())

    def play(self, samples: np.ndarray, burst=False):
        """Sends `samples` into the active call, one frame per 20 ms (all at once with `burst`)."""
        call = self.call
        if call is None or call.state != "active":
            raise ValueError("no active call")
        packets = call.coder.encode(samples)
        if call.player is not None:
            call.player.cancel()

        async def run():
            start = time.monotonic()
            for i, packet in enumerate(packets):
                if not burst:
                    delay = start + i * 0.02 - time.monotonic()
                    if delay > 0:
                        await asyncio.sleep(delay)
                if call.state != "active":
                    return
                call.sequence += 1
                frame = {"sequence": call.sequence, "capturedAtUnixMilliseconds": int(time.time() * 1000),
                         "sampleRate": RATE, "channels": 1, "bitrate": 32000, "opusData": b64e(packet)}
                await self._send(call.link, call.id, "audio", frame=frame)
            self.events.add("voice_played", callId=call.id, frames=len(packets))
        call.player = self.agent.spawn(run())
        return len(packets)

    def received_audio(self, call_id=None):
        call = self.call if call_id is None else next(
            (c for c in [self.call, *self.ended] if c is not None and c.id == call_id), None)
        if call is None:
            raise ValueError("no such call")
        samples = np.concatenate(call.decoded) if call.decoded else np.zeros(0, np.float32)
        return call, samples.astype("<f4").tobytes()

    # -- system audio ---------------------------------------------------------------------

    async def _subscribe(self, link, sub):
        enabled = bool(sub.get("enabled"))
        self.events.add("audio_subscription", viewer=link.id, enabled=enabled, quality=sub.get("quality"))
        task = self.system.pop(link.id, None)
        if task is not None:
            task.cancel()
        if enabled:
            self.system[link.id] = self.agent.spawn(self._stream(link))

    async def _stream(self, link):
        wanted = dict(self.system_sound)
        channels = int(wanted.get("channels", 2))
        coder = OpusCoder(channels, bitrate=96000)
        amplitude = float(wanted.get("amplitude", 0.4))
        start = time.monotonic()
        frame_index = 0
        while True:
            seconds = FRAME / RATE
            first = frame_index * FRAME
            left = tone(wanted["left"], seconds, amplitude, first)
            if channels == 2:
                right = tone(wanted.get("right", wanted["left"]), seconds, amplitude, first)
                samples = np.stack([left, right], axis=1)
            else:
                samples = left.reshape(-1, 1)
            for packet in coder.encode(samples):
                await self.send_system_packet(link, packet, channels)
            frame_index += 1
            delay = start + frame_index * 0.02 - time.monotonic()
            if delay > 0:
                await asyncio.sleep(delay)

    async def send_system_packet(self, link, packet: bytes, channels: int, sealed=True):
        self.system_sequence += 1
        frame = {"sequence": self.system_sequence, "capturedAtUnixMilliseconds": int(time.time() * 1000),
                 "sampleRate": RATE, "channels": channels, "bitrate": 96000, "opusData": b64e(packet)}
        await self.agent.send(envelope("audio_frame", self.agent.code, audioFrame=frame), sealed=sealed, to=link)


class VoiceCommands:
    """Control commands of calls and system audio (mixed into the Controller)."""

    def _voice(self, args):
        from .control import _session
        return _session(self.service, args).agent.voice

    def _voice_link(self, args):
        from .control import _links
        links = _links(self.service, args)
        if not links:
            raise ValueError("no viewer")
        return links[0]

    async def cmd_call_config(self, args):
        voice = self._voice(args)
        if "answer" in args:
            voice.answer = str(args["answer"])
        if "pings" in args:
            voice.pings = bool(args["pings"])
        if "system" in args:
            voice.system_sound.update(args["system"])
        return {"answer": voice.answer, "pings": voice.pings, "system": voice.system_sound}

    async def cmd_call_start(self, args):
        call = await self._voice(args).start_call(self._voice_link(args))
        return {"call": call.describe()}

    async def cmd_call_accept(self, args):
        voice = self._voice(args)
        await voice.accept()
        return {"call": voice.call.describe()}

    async def cmd_call_end(self, args):
        voice = self._voice(args)
        await voice.end(reason=args.get("reason"))
        return {}

    async def cmd_call_play(self, args):
        voice = self._voice(args)
        samples = sound(args)
        frames = voice.play(samples, burst=bool(args.get("burst", False)))
        reply = {"frames": frames}
        if args.get("returnSamples"):
            reply["samples"] = b64e(samples.astype("<f4").tobytes())
        return reply

    async def cmd_call_status(self, args):
        voice = self._voice(args)
        call = voice.call
        return {"call": call.describe() if call else None, "ended": [c.describe() for c in voice.ended]}

    async def cmd_call_received(self, args):
        """The viewer's audio of a call as decoded here: Base64 of 48 kHz float32 mono."""
        call, pcm = self._voice(args).received_audio(args.get("callId"))
        return {"call": call.describe(), "pcm": b64e(pcm)}

    async def cmd_system_audio_packet(self, args):
        """Sends one system-audio packet as given (hex), e.g. one that does not decode; in clear
        with "sealed": false, as the relay could."""
        voice = self._voice(args)
        await voice.send_system_packet(self._voice_link(args), bytes.fromhex(args["hex"]), int(args.get("channels", 1)),
                                       sealed=bool(args.get("sealed", True)))
        return {"sequence": voice.system_sequence}
