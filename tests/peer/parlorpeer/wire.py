"""JSON and Base64 helpers shared by the server and the agent, and the session envelope builder."""

import base64
import binascii
import json
import re
import uuid

# Envelope keys in the order the other side writes them.
ENVELOPE_KEYS = (
    "type", "directSequence", "sessionCode", "machineName", "viewerName", "accepted", "text",
    "statusCode", "participantCount", "joinRequestId", "joinEnabled", "isParticipant",
    "powerAction", "e2ee", "input", "videoStats", "p2p", "errorReport", "systemInfo", "drawing",
    "clipboard", "chat", "screenInfo", "recording", "cursorShape", "cursorPosition",
    "audioSubscription", "voiceCall", "audioFrame", "fileTransfer", "fileBrowser",
)

E2EE_KEYS = ("version", "epoch", "senderId", "recipientId", "publicKey", "nonce", "counter",
             "ciphertext", "tag", "proof")

_B64_RE = re.compile(r"^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$")


class WireError(ValueError):
    pass


def b64e(data: bytes) -> str:
    return base64.b64encode(data).decode("ascii")


def b64d(text) -> bytes:
    """Strict standard Base64: the alphabet, padding to a multiple of four, nothing else."""
    if isinstance(text, str) and text.isascii():
        # File chunks are half a megabyte: the canonical form (what both sides write) is checked
        # by encoding the decoded bytes again, in C, rather than by the pattern below.
        raw = text.encode("ascii")
        data = binascii.a2b_base64(raw)
        if binascii.b2a_base64(data, newline=False) == raw:
            return data
    if not isinstance(text, str) or not _B64_RE.match(text):
        raise WireError("not strict Base64")
    try:
        return base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError) as exc:
        raise WireError(f"not strict Base64: {exc}") from exc


def dumps(obj) -> str:
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":"), allow_nan=False)


def loads_checked(text):
    """Decodes JSON (dicts keep the document's key order) and returns the duplicated keys found."""
    duplicates = []

    def hook(pairs):
        d = {}
        for k, v in pairs:
            if k in d:
                duplicates.append(k)
            d[k] = v
        return d

    return json.loads(text, object_pairs_hook=hook), duplicates


# Longer byte texts are not copied into the event log: a large file would be kept there whole.
LOGGED_DATA_CHARS = 4096


def for_log(msg):
    """The message as the event log keeps it: a file chunk's long `data` becomes its length."""
    ft = msg.get("fileTransfer") if isinstance(msg, dict) else None
    if isinstance(ft, dict) and isinstance(ft.get("data"), str) and len(ft["data"]) > LOGGED_DATA_CHARS:
        return dict(msg, fileTransfer=dict(ft, data=f"<{len(ft['data'])} characters>"))
    return msg


def new_request_id() -> str:
    return uuid.uuid4().hex


def envelope(msg_type, session_code=None, direct_sequence=0, **fields):
    """Builds a session message with its keys in envelope order; None means absent."""
    msg = {"type": msg_type}
    values = dict(fields)
    values["directSequence"] = direct_sequence
    values["sessionCode"] = session_code
    for key in ENVELOPE_KEYS[1:]:
        if key in values and values[key] is not None:
            msg[key] = values.pop(key)
        else:
            values.pop(key, None)
    if values:
        # Unknown keys are allowed through on purpose: tests use them to check that they are ignored.
        msg.update({k: v for k, v in values.items() if v is not None})
    return msg


def e2ee_payload(**fields):
    defaults = {"version": 1, "epoch": "", "senderId": "", "recipientId": "", "publicKey": "",
                "nonce": "", "counter": 0, "ciphertext": "", "tag": "", "proof": ""}
    defaults.update(fields)
    return {k: defaults[k] for k in E2EE_KEYS}
