"""The binary video-frame header as the agent writes it (versions 2, 3 and 4, little-endian)."""

import struct
from dataclasses import dataclass, replace

CODEC_JPEG = 1
CODEC_H264 = 2
KIND_FRAME = 1
KIND_CONFIG = 2
KIND_STOP = 3

# The magic's four bytes read from the most significant down spell "PVF" and the version digit.
MAGIC = {2: 0x50564632, 3: 0x50564633, 4: 0x50564634}
HEADER_LENGTH = {2: 32, 3: 40, 4: 44}


@dataclass
class FrameHeader:
    version: int = 4
    codec: int = CODEC_H264
    kind: int = KIND_FRAME
    key_frame: bool = False
    source_luma: int = -1
    sequence: int = 0
    width: int = 0
    height: int = 0
    dpi_x: int = 96
    dpi_y: int = 96
    display_width: int = 0
    display_height: int = 0
    encoder_input_luma: int = -1

    def effective_display(self):
        if self.version == 2:
            return self.width, self.height
        return (self.display_width if self.display_width > 0 else self.width,
                self.display_height if self.display_height > 0 else self.height)

    def pack(self, payload_length: int) -> bytes:
        v = self.version
        head = struct.pack("<IBBBBiiiii", MAGIC[v], self.codec, self.kind, 1 if self.key_frame else 0,
                           self.source_luma + 1, self.sequence, self.width, self.height, self.dpi_x,
                           self.dpi_y)
        if v == 2:
            return head + struct.pack("<I", payload_length)
        head += struct.pack("<iiI", self.display_width, self.display_height, payload_length)
        if v == 3:
            return head
        return head + bytes([self.encoder_input_luma + 1, 0, 0, 0])

    def stream_text(self) -> str:
        """The header text that the encryption binds into a sealed frame's authenticated data."""
        dw, dh = self.effective_display()
        values = [self.codec, self.kind, self.sequence, self.width, self.height, dw, dh,
                  self.dpi_x, self.dpi_y, "True" if self.key_frame else "False", self.source_luma,
                  self.encoder_input_luma if self.version == 4 else -1]
        return "video|" + "|".join(str(v) for v in values)

    def with_changes(self, **changes):
        return replace(self, **changes)


def build_frame(header: FrameHeader, payload: bytes) -> bytes:
    return header.pack(len(payload)) + payload


def build_sealed_frame(header: FrameHeader, plaintext: bytes, crypto, counter=None) -> bytes:
    envelope = crypto.seal_video_payload(header.stream_text(), plaintext, counter)
    return header.pack(len(envelope)) + envelope
