"""File transfer on the agent's side: receiving the viewer's files, and offering files to the
viewer (on request from the file browser, or scripted by a test). Its messages go on the direct
file channel while the viewer's direct path has it open, otherwise sealed on the session socket.
Received files are spooled to disk and hashed as they arrive; a file or folder offered from a
path is read as it goes out."""

import asyncio
import hashlib
import io
import os
import stat
import tempfile
import zipfile
import random
import re
import uuid

from .wire import WireError, b64d, b64e, envelope

MAX_VIEWER_CHUNK = 393216  # the viewer's chunks carry at most this many content bytes
DEFAULT_AGENT_CHUNK = 262144
REPLY_TIMEOUT = 30.0
# Received files are kept for tests to read back, on disk once larger than SPOOL_BYTES; a demo
# user dropping many large files must still not fill the disk.
MAX_RECEIVED_BYTES = 4 * 1024 * 1024 * 1024
SPOOL_BYTES = 1 << 20
SHA_RE = re.compile(r"^[0-9a-f]{64}$")


def file_content(name: str, size: int) -> bytes:
    """Deterministic content for a simulated remote file."""
    return random.Random(name).randbytes(size)


class Incoming:
    def __init__(self, offer):
        self.offer = offer
        self.data = tempfile.SpooledTemporaryFile(SPOOL_BYTES)
        self.length = 0
        self.hash = hashlib.sha256()
        self.status = "receiving"
        self.entries = None  # a folder's archive, unpacked: what it holds
        self.roads = {"direct": 0, "relay": 0}  # chunks by the road they came on

    def append(self, data):
        self.data.write(data)
        self.length += len(data)
        self.hash.update(data)

    def content(self):
        self.data.seek(0)
        return self.data.read()


def archive_entries(data):
    """The items of a folder sent as a ZIP archive (bytes or an open file): name (UTF-8), kind,
    size, link target."""
    entries = []
    with zipfile.ZipFile(io.BytesIO(data) if isinstance(data, bytes) else data) as archive:
        for info in archive.infolist():
            mode = info.external_attr >> 16
            if stat.S_ISLNK(mode):
                entries.append({"name": info.filename, "kind": "symlink",
                                "target": archive.read(info).decode("utf-8")})
            elif info.is_dir():
                entries.append({"name": info.filename, "kind": "folder"})
            else:
                digest, size = hashlib.sha256(), 0
                with archive.open(info) as item:
                    while block := item.read(1 << 20):
                        digest.update(block)
                        size += len(block)
                entries.append({"name": info.filename, "kind": "file", "size": size,
                                "sha256": digest.hexdigest(), "utf8Flag": bool(info.flag_bits & 0x800)})
    return entries


class Source:
    """What an offer sends, read in order: bytes, or a file or folder on disk (a folder goes as a
    ZIP archive of its items, made in a temporary file)."""

    def __init__(self, content=None, path=None):
        self.is_directory = bool(path) and os.path.isdir(path)
        self._archive = None
        if content is not None:
            self.file = io.BytesIO(content)
        elif self.is_directory:
            self._archive = tempfile.TemporaryFile()
            with zipfile.ZipFile(self._archive, "w", zipfile.ZIP_DEFLATED) as archive:
                for root, folders, files in os.walk(path):
                    folders.sort()
                    for name in sorted(folders) + sorted(files):
                        full = os.path.join(root, name)
                        archive.write(full, os.path.relpath(full, path))
            self.file = self._archive
        else:
            self.file = open(path, "rb")
        digest = hashlib.sha256()
        self.file.seek(0)
        while block := self.file.read(1 << 20):
            digest.update(block)
        self.length = self.file.tell()
        self.sha256 = digest.hexdigest()
        self.file.seek(0)

    def read(self, count):
        return self.file.read(count)

    def close(self):
        self.file.close()


class FileTransfers:
    def __init__(self, agent):
        self.agent = agent
        self.incoming = {}
        self.outgoing = {}
        self.outgoing_lengths = {}
        self.replies = {}
        self._changed = asyncio.Event()

    @property
    def events(self):
        return self.agent.events

    def _violation(self, link, detail):
        self.events.violation("file_transfer", detail, viewer=link.id)

    async def _send(self, link, message):
        """Returns the road the message took."""
        if self.agent.direct.send_file(link, message):
            return "direct"
        await self.agent.send(message, to=link)
        return "relay"

    def _reply(self, mtype, payload, **changes):
        p = dict(payload)
        p.update(changes)
        for key in [k for k, v in changes.items() if v is None]:
            p.pop(key)
        order = ("transferId", "direction", "name", "isDirectory", "length", "offset", "windowBytes",
                 "fastDirect", "fastRelay", "sha256", "data", "error", "success")
        return envelope(mtype, self.agent.code, fileTransfer={k: p[k] for k in order if k in p})

    async def handle(self, link, mtype, p, road="relay"):
        tid = p.get("transferId")
        if mtype == "file_transfer_result" and tid in self.outgoing:
            # A result speaks of the whole transfer: the file's length, and no chunk's data.
            if "data" in p:
                self._violation(link, f"result for {tid!r} carries data")
            if p.get("length") != self.outgoing_lengths.get(tid):
                self._violation(link, f"result for {tid!r} says length {p.get('length')}, "
                                      f"the file has {self.outgoing_lengths.get(tid)}")
        if mtype in ("file_transfer_accept", "file_transfer_ack", "file_transfer_result", "file_transfer_cancel") \
                and tid in self.outgoing:
            self.replies.setdefault(tid, []).append((mtype, p))
            self._changed.set()
            self._changed = asyncio.Event()
            return
        if mtype == "file_transfer_offer":
            await self._offer(link, p)
        elif mtype == "file_transfer_chunk":
            await self._chunk(link, p, road)
        elif mtype == "file_transfer_complete":
            await self._complete(link, p)
        elif mtype == "file_transfer_cancel":
            if tid in self.incoming:
                self.incoming[tid].status = "cancelled"
                self.events.add("file_cancelled_by_viewer", viewer=link.id, transferId=tid,
                                offset=p.get("offset"))
        else:
            self._violation(link, f"{mtype} for unknown transfer {tid!r}")

    async def _offer(self, link, p):
        if p.get("offset") != 0 or p.get("success") is not False or "data" in p:
            self._violation(link, f"offer fields: offset {p.get('offset')}, success {p.get('success')}, data {'data' in p}")
        if "sha256" in p and not SHA_RE.match(p["sha256"]):
            self._violation(link, f"offer sha256 {p['sha256']!r} is not 64 lower-case hex digits")
        if p.get("windowBytes") != 0 or p.get("fastDirect") or p.get("fastRelay"):
            self._violation(link, "offer carries a window or fast flags")
        cfg = self.agent.service.config
        used = sum(x.length for x in self.incoming.values())
        refuse = cfg.file_accept != "accept" or p.get("length", 0) + used > MAX_RECEIVED_BYTES
        self.events.add("file_offer_received", viewer=link.id, transfer=p)
        if cfg.file_accept == "silent":
            self.incoming[p["transferId"]] = Incoming(p)
            self.incoming[p["transferId"]].status = "unanswered"
            return
        if refuse:
            error = None if cfg.file_accept == "reject_silent" else "The remote user declined the file."
            await self._send(link, self._reply("file_transfer_accept", p, success=False, error=error))
            return
        self.incoming[p["transferId"]] = Incoming(p)
        await self._send(link, self._reply("file_transfer_accept", p, success=True, error=None))

    async def _chunk(self, link, p, road):
        state = self.incoming.get(p.get("transferId"))
        if state is None or state.status != "receiving":
            self._violation(link, f"chunk for transfer {p.get('transferId')!r} that is not being received")
            return
        try:
            data = b64d(p.get("data"))
        except WireError:
            self._violation(link, "chunk data is not Base64")
            return
        if not data:
            self._violation(link, f"empty chunk at offset {p.get('offset')}")
        if len(data) > MAX_VIEWER_CHUNK or len(data) != p.get("length") or p.get("offset") != state.length \
                or p.get("isDirectory") or "sha256" in p:
            self._violation(link, f"chunk of {len(data)} bytes: length {p.get('length')}, offset {p.get('offset')} "
                                  f"after {state.length} bytes")
        if p.get("offset") != state.length:
            return
        state.append(data)
        state.roads[road] += 1
        ack_mode = self.agent.service.config.file_ack
        if ack_mode == "none":
            return
        acked = state.length - (1 if ack_mode == "short" else 0)
        await self._send(link, self._reply("file_transfer_ack", p, offset=acked, data=None))

    async def _complete(self, link, p):
        state = self.incoming.get(p.get("transferId"))
        if state is None:
            self._violation(link, f"completion for unknown transfer {p.get('transferId')!r}")
            return
        digest = state.hash.hexdigest()
        problems = []
        if p.get("length") != state.length or p.get("offset") != state.length:
            problems.append(f"completion says {p.get('length')}/{p.get('offset')} bytes, {state.length} arrived")
        if "data" in p:
            problems.append("completion carries data")
        if p.get("sha256", digest).lower() != digest or state.offer.get("sha256", digest).lower() != digest:
            problems.append("SHA-256 does not match the bytes received")
        for problem in problems:
            self._violation(link, problem)
        if not problems and state.offer.get("isDirectory"):
            try:
                state.data.seek(0)
                state.entries = archive_entries(state.data)
            except (zipfile.BadZipFile, UnicodeDecodeError) as exc:
                problems.append(f"the folder's archive does not open: {exc}")
        ok = not problems
        state.status = "received" if ok else "failed"
        self.events.add("file_received", viewer=link.id, name=state.offer.get("name"), length=state.length,
                        sha256=digest, ok=ok, direction=state.offer.get("direction"),
                        isDirectory=state.offer.get("isDirectory"))
        if ok and self.agent.service.config.file_result == "fail":
            reply = self._reply("file_transfer_result", p, success=False, error="The remote disk is full.")
        elif ok:
            reply = self._reply("file_transfer_result", p, success=True, error=None)
        else:
            reply = self._reply("file_transfer_result", p, success=False, error="; ".join(problems))
        await self._send(link, reply)

    def forget_received(self):
        """Drops the files whose transfer ended, with their temporary files: what a long run sends
        then stays under MAX_RECEIVED_BYTES."""
        ended = [tid for tid, state in self.incoming.items() if state.status != "receiving"]
        for tid in ended:
            self.incoming.pop(tid).data.close()
        return len(ended)

    def received(self, with_content=False):
        out = []
        for tid, state in self.incoming.items():
            item = {"transferId": tid, "name": state.offer.get("name"), "length": state.length,
                    "sha256": state.hash.copy().hexdigest(), "status": state.status,
                    "isDirectory": state.offer.get("isDirectory"), "direction": state.offer.get("direction"),
                    "roads": dict(state.roads)}
            if state.entries is not None:
                item["entries"] = state.entries
            if with_content:
                item["base64"] = b64e(state.content())
            out.append(item)
        return out

    # -- offering files to the viewer -------------------------------------------------------

    @staticmethod
    def _viewer_ending(mtype):
        """The outcome of a transfer to the viewer that the viewer ended before its completion."""
        return "cancelled_by_viewer" if mtype == "file_transfer_cancel" else "failed"

    async def _await_reply(self, tid, types, timeout=REPLY_TIMEOUT):
        deadline = asyncio.get_running_loop().time() + timeout
        while True:
            for i, (mtype, p) in enumerate(self.replies.get(tid, [])):
                if mtype in types:
                    return self.replies[tid].pop(i)
            remaining = deadline - asyncio.get_running_loop().time()
            if remaining <= 0:
                return None, None
            try:
                await asyncio.wait_for(self._changed.wait(), remaining)
            except asyncio.TimeoutError:
                pass

    async def offer(self, link, name, content: bytes = None, chunk_size=DEFAULT_AGENT_CHUNK, with_hash=True,
                    corrupt=None, cancel_after_chunks=None, upper_hash=False, stall_after_chunks=None, path=None):
        """Runs one transfer to the viewer of `content` or of the file or folder at `path`;
        returns the outcome that is also logged as an event."""
        tid = uuid.uuid4().hex
        self.outgoing[tid] = name
        source = Source(content, path)
        digest = source.sha256
        length = source.length
        self.outgoing_lengths[tid] = length
        base = {"transferId": tid, "direction": "client_to_viewer", "name": name,
                "isDirectory": source.is_directory, "length": length, "offset": 0, "windowBytes": 0,
                "fastDirect": False, "fastRelay": False, "success": False}
        if with_hash:
            base["sha256"] = ("0" * 64) if corrupt == "hash" else digest.upper() if upper_hash else digest
        roads = {"direct": 0, "relay": 0}  # chunks by the road they took
        outcome = {"transferId": tid, "name": name, "length": length, "sha256": digest, "roads": roads}
        try:
            await self._send(link, self._reply("file_transfer_offer", base))
            mtype, accept = await self._await_reply(tid, ("file_transfer_accept",))
            if accept is None or not accept.get("success"):
                outcome.update(result="refused" if accept else "no_answer", error=(accept or {}).get("error"))
                return outcome
            sent, chunks = 0, 0
            while sent < length:
                if stall_after_chunks is not None and chunks >= stall_after_chunks:
                    # The remote side stops sending; only the viewer's own ending moves it on.
                    self.events.add("file_offer_stalled", viewer=link.id, transferId=tid, chunks=chunks)
                    mtype, reply = await self._await_reply(tid, ("file_transfer_cancel", "file_transfer_result"))
                    outcome.update(result=self._viewer_ending(mtype) if reply else "stalled",
                                   error=(reply or {}).get("error"), chunks=chunks)
                    return outcome
                piece = source.read(chunk_size)
                if corrupt == "offset" and chunks == 1:
                    offset = sent + 1
                else:
                    offset = sent
                chunk = dict(base, length=len(piece), offset=offset, data=b64e(piece))
                chunk.pop("sha256", None)
                roads[await self._send(link, self._reply("file_transfer_chunk", chunk))] += 1
                chunks += 1
                mtype, ack = await self._await_reply(
                    tid, ("file_transfer_ack", "file_transfer_cancel", "file_transfer_result"))
                if ack is None or mtype != "file_transfer_ack":
                    outcome.update(result=self._viewer_ending(mtype) if ack else "no_ack",
                                   error=(ack or {}).get("error"), chunks=chunks)
                    return outcome
                if ack.get("offset") != sent + len(piece):
                    self._violation(link, f"ack offset {ack.get('offset')} after {sent + len(piece)} bytes")
                sent += len(piece)
                if cancel_after_chunks is not None and chunks >= cancel_after_chunks:
                    await self._send(link, self._reply("file_transfer_cancel", dict(base)))
                    outcome.update(result="cancelled", chunks=chunks)
                    return outcome
            done = dict(base, offset=length)
            if corrupt == "length":
                done["length"] = length + 1
            await self._send(link, self._reply("file_transfer_complete", done))
            mtype, result = await self._await_reply(tid, ("file_transfer_result",))
            outcome.update(result=("success" if result and result.get("success") else
                                   "failed" if result else "no_result"),
                           error=(result or {}).get("error"), chunks=chunks)
            return outcome
        finally:
            source.close()
            self.outgoing.pop(tid, None)
            self.outgoing_lengths.pop(tid, None)
            self.replies.pop(tid, None)
            self.events.add("file_offer_done", viewer=link.id if link else None, **outcome)
