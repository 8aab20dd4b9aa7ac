"""H.264 encoding of the desktop picture with libx264 (through PyAV), in Annex-B form."""

import asyncio
import concurrent.futures
from fractions import Fraction

import av
import numpy as np


class H264Encoder:
    """One encoder for one picture size; a key frame (IDR with SPS and PPS) on demand.

    A libx264 context is not safe to use from two threads at once, and an encode of a large
    picture takes long enough that the event loop must not run it. So every call on the context
    runs on the encoder's own single thread, in the order it was asked for: an encode whose
    awaiting task was cancelled still finishes there before `close` flushes the context."""

    def __init__(self, width: int, height: int, fps: int):
        if width % 2 or height % 2:
            raise ValueError("H.264 4:2:0 needs even picture sizes")
        self.width, self.height = width, height
        self._ctx = av.CodecContext.create("libx264", "w")
        self._ctx.width, self._ctx.height = width, height
        self._ctx.pix_fmt = "yuv420p"
        self._ctx.time_base = Fraction(1, fps)
        self._ctx.framerate = Fraction(fps, 1)
        # repeat-headers puts SPS and PPS in front of every IDR, so a viewer can start on any key
        # frame; the key-frame interval is long because viewers ask for key frames when they need
        # them, as a screen-sharing agent does.
        self._ctx.options = {
            "preset": "ultrafast", "tune": "zerolatency", "forced-idr": "1", "crf": "23",
            "x264-params": "repeat-headers=1:keyint=600:min-keyint=600:scenecut=0",
        }
        self._pts = 0
        self._thread = concurrent.futures.ThreadPoolExecutor(max_workers=1, thread_name_prefix="h264")
        self._closed = False

    async def encode(self, rgb: np.ndarray, key_frame: bool):
        """Returns a list of (Annex-B access unit, is key frame)."""
        if self._closed:
            raise RuntimeError("the encoder is closed")
        return await asyncio.get_running_loop().run_in_executor(self._thread, self._encode, rgb, key_frame)

    def _encode(self, rgb, key_frame):
        frame = av.VideoFrame.from_ndarray(rgb, format="rgb24").reformat(format="yuv420p")
        frame.pts = self._pts
        self._pts += 1
        if key_frame:
            frame.pict_type = av.video.frame.PictureType.I
        return [(bytes(p), bool(p.is_keyframe)) for p in self._ctx.encode(frame)]

    async def close(self):
        """Flushes the context after every encode already asked for, then ends the thread."""
        if self._closed:
            return
        self._closed = True
        flushed = asyncio.get_running_loop().run_in_executor(self._thread, self._flush)
        try:
            # Shielded: a stop that is itself cancelled must not leave the thread behind.
            await asyncio.shield(flushed)
        finally:
            self._thread.shutdown(wait=False)

    def _flush(self):
        try:
            self._ctx.encode(None)
        except av.AVError:
            pass
