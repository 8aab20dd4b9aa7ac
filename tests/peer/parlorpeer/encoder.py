"""H.264 encoding of the desktop picture with libx264 (through PyAV), in Annex-B form."""

from fractions import Fraction

import av
import numpy as np


class H264Encoder:
    """One encoder for one picture size; a key frame (IDR with SPS and PPS) on demand."""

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

    def encode(self, rgb: np.ndarray, key_frame: bool):
        """Returns a list of (Annex-B access unit, is key frame)."""
        frame = av.VideoFrame.from_ndarray(rgb, format="rgb24").reformat(format="yuv420p")
        frame.pts = self._pts
        self._pts += 1
        if key_frame:
            frame.pict_type = av.video.frame.PictureType.I
        return [(bytes(p), bool(p.is_keyframe)) for p in self._ctx.encode(frame)]

    def close(self):
        try:
            self._ctx.encode(None)
        except av.AVError:
            pass
