"""The records of the session envelope as the other side writes them, and the checks applied to
every message the viewer sends: JSON kinds, required keys, key order, no nulls, the fields each
message type may carry, and which types must travel sealed."""

import math
import re

from .wire import ENVELOPE_KEYS

INT64_MIN, INT64_MAX = -(2 ** 63), 2 ** 63 - 1

# (key, kind, required). Kinds: str int bool num uint16, "list:<Record>", "rec:<Record>".
RECORDS = {
    "FileTransfer": [("transferId", "str", True), ("direction", "str", True), ("name", "str", True),
                     ("isDirectory", "bool", True), ("length", "int", True), ("offset", "int", True),
                     ("windowBytes", "int", True), ("fastDirect", "bool", True),
                     ("fastRelay", "bool", True), ("sha256", "str", False), ("data", "str", False),
                     ("error", "str", False), ("success", "bool", True)],
    "FileBrowser": [("requestId", "str", True), ("path", "str", True), ("error", "str", False),
                    ("entries", "list:RemoteFileEntry", True)],
    "RemoteFileEntry": [("name", "str", True), ("fullPath", "str", True), ("category", "str", True),
                        ("isDirectory", "bool", True), ("length", "int", True)],
    "Clipboard": [("action", "str", True), ("kind", "str", True), ("changeId", "str", True),
                  ("batchId", "str", True), ("text", "str", False), ("displayName", "str", True),
                  ("itemCount", "int", True), ("containsDirectory", "bool", True)],
    "Chat": [("messageId", "str", True), ("senderRole", "str", True),
             ("senderDisplayName", "str", True), ("sentAtUtc", "str", False), ("text", "str", True)],
    "Recording": [("requestId", "str", True), ("active", "bool", True)],
    "AudioSubscription": [("enabled", "bool", True), ("quality", "str", True)],
    "AudioFrame": [("sequence", "int", True), ("capturedAtUnixMilliseconds", "int", True),
                   ("sampleRate", "int", True), ("channels", "int", True), ("bitrate", "int", True),
                   ("opusData", "str", True)],
    "VoiceCall": [("callId", "str", True), ("action", "str", True), ("reason", "str", False),
                  ("frame", "rec:AudioFrame", False)],
    "SystemInfo": [("requestId", "str", True), ("isAutomatic", "bool", False),
                   ("collectedAtUtc", "str", False), ("error", "str", False),
                   ("summary", "list:SystemInfoEntry", False), ("hardware", "list:SystemInfoEntry", False),
                   ("network", "list:SystemInfoEntry", False), ("security", "list:SystemInfoEntry", False),
                   ("devices", "list:SystemInfoEntry", False), ("findings", "list:SystemInfoFinding", False)],
    "SystemInfoEntry": [("group", "str", True), ("name", "str", True), ("value", "str", True)],
    "SystemInfoFinding": [("severity", "str", True), ("title", "str", True), ("detail", "str", True)],
    "ErrorReport": [("reportId", "str", True), ("requestedBy", "str", True), ("component", "str", True),
                    ("machineName", "str", True), ("version", "str", True),
                    ("createdAtUtc", "str", False), ("userMemo", "str", False), ("log", "str", False)],
    "P2PSignal": [("negotiationId", "str", True), ("sdp", "str", False), ("candidate", "str", False),
                  ("sdpMid", "str", False), ("sdpMLineIndex", "uint16", True),
                  ("videoTransportProfile", "str", False)],
    "E2ee": [("version", "int", True), ("epoch", "str", True), ("senderId", "str", True),
             ("recipientId", "str", True), ("publicKey", "str", True), ("nonce", "str", True),
             ("counter", "int", True), ("ciphertext", "str", True), ("tag", "str", True),
             ("proof", "str", True)],
    "Input": [("eventType", "str", True), ("x", "num", True), ("y", "num", True),
              ("button", "str", False), ("delta", "int", True), ("keyCode", "int", True),
              ("alt", "bool", True), ("control", "bool", True), ("shift", "bool", True)],
    "ScreenInfo": [("width", "int", True), ("height", "int", True), ("platform", "str", False),
                   ("monitors", "list:MonitorInfo", True)],
    "MonitorInfo": [("index", "int", True), ("primary", "bool", True), ("streamX", "int", True),
                    ("streamY", "int", True), ("streamWidth", "int", True), ("streamHeight", "int", True)],
    "CursorShape": [("visible", "bool", True), ("hotspotX", "int", True), ("hotspotY", "int", True),
                    ("pngData", "str", True)],
    "CursorPosition": [("visible", "bool", True), ("monitorIndex", "int", True), ("x", "num", True),
                       ("y", "num", True), ("origin", "str", True), ("controllerName", "str", True)],
    "VideoStats": [("averageRenderMs", "num", True), ("averageThroughputMs", "num", True),
                   ("averageDecodeMs", "num", True), ("averageColorConversionMs", "num", True),
                   ("averageUiApplyMs", "num", True), ("decoderOutputFormat", "str", True),
                   ("actualFps", "num", True), ("queueDepth", "int", True),
                   ("currentQueueDepth", "int", True), ("peakQueueDepth", "int", True),
                   ("lastFrameBytes", "int", True), ("droppedFrames", "int", True),
                   ("decodedSurfaceDrops", "int", True), ("decodedSurfaceDropsDelta", "int", True)],
    "Drawing": [("messageId", "str", True), ("strokeId", "str", True), ("action", "str", True),
                ("tool", "str", True), ("authorId", "str", True), ("authorDisplayName", "str", True),
                ("monitorIndex", "int", True), ("x", "num", True), ("y", "num", True),
                ("thickness", "num", True)],
}

ENVELOPE_KINDS = {
    "type": "str", "directSequence": "int", "sessionCode": "str", "machineName": "str",
    "viewerName": "str", "accepted": "bool", "text": "str", "statusCode": "str",
    "participantCount": "int", "joinRequestId": "str", "joinEnabled": "bool",
    "isParticipant": "bool", "powerAction": "str", "e2ee": "rec:E2ee", "input": "rec:Input",
    "videoStats": "rec:VideoStats", "p2p": "rec:P2PSignal", "errorReport": "rec:ErrorReport",
    "systemInfo": "rec:SystemInfo", "drawing": "rec:Drawing", "clipboard": "rec:Clipboard",
    "chat": "rec:Chat", "screenInfo": "rec:ScreenInfo", "recording": "rec:Recording",
    "cursorShape": "rec:CursorShape", "cursorPosition": "rec:CursorPosition",
    "audioSubscription": "rec:AudioSubscription", "voiceCall": "rec:VoiceCall",
    "audioFrame": "rec:AudioFrame", "fileTransfer": "rec:FileTransfer", "fileBrowser": "rec:FileBrowser",
}

FILE_TRANSFER_TYPES = ("file_transfer_offer", "file_transfer_accept", "file_transfer_chunk",
                       "file_transfer_ack", "file_transfer_complete", "file_transfer_cancel",
                       "file_transfer_result")

# What the viewer may send: type -> (required fields, optional fields) besides type,
# directSequence and sessionCode.
VIEWER_TYPES = {
    "viewer_join_availability": ({"joinEnabled"}, set()),
    "viewer_join_decision": ({"joinRequestId", "accepted"}, set()),
    "session_end": ({"text"}, set()),
    "viewer_leave": ({"text"}, set()),
    "client_removal_request": ({"text"}, set()),
    "input_event": ({"input"}, set()),
    "power_command": ({"powerAction"}, set()),
    "video_stats": ({"videoStats"}, set()),
    "keyframe_request": (set(), set()),
    "transport_route": ({"text"}, set()),
    "clipboard": ({"clipboard"}, set()),
    "drawing": ({"drawing"}, set()),
    "system_info_request": ({"systemInfo"}, set()),
    "error_report_submit": ({"errorReport"}, set()),
    "recording_request": ({"recording"}, set()),
    "recording_state": ({"recording"}, set()),
    "recording_cancel": ({"recording"}, set()),
    "audio_subscribe": ({"viewerName", "audioSubscription"}, set()),
    "voice_call": ({"viewerName", "voiceCall"}, set()),
    "file_browse_request": ({"fileBrowser"}, set()),
    "file_download_request": ({"fileBrowser"}, set()),
    "p2p_offer": ({"p2p"}, {"text"}),
    "p2p_answer": ({"p2p"}, {"text"}),
    "p2p_candidate": ({"p2p"}, {"text"}),
    "e2ee_hello": ({"e2ee"}, set()),
    "e2ee_ready": ({"e2ee"}, set()),
    "e2ee_data": ({"e2ee"}, set()),
}
for _t in FILE_TRANSFER_TYPES:
    VIEWER_TYPES[_t] = ({"fileTransfer"}, set())

# Sent in clear on the relay, and never inside "e2ee_data".
CLEAR_TYPES = {"e2ee_hello", "e2ee_ready", "p2p_offer", "p2p_answer", "p2p_candidate",
               "viewer_join_availability", "viewer_join_decision", "session_end", "viewer_leave",
               "client_removal_request", "error_report_submit"}

INPUT_EVENTS = {"mouse_down", "mouse_up", "mouse_move", "mouse_wheel", "key_down", "key_up"}
BUTTONS = {"left", "right", "middle"}
POWER_ACTIONS = {"restart", "safe_restart", "shutdown", "cad"}
AUDIO_QUALITIES = {"data_saver", "automatic", "high", "maximum"}
# action -> the kinds it may carry ("ownership" announces clipboard text or a batch of files)
CLIPBOARD_ACTIONS = {"ownership": {"text", "files"}, "sync_enabled": {"setting"}, "session_chat": {"viewer"},
                     "session_chat_read": {"viewer"}, "file_batch_commit": {"files"}}
DRAWING_ACTIONS = {"begin", "append", "end", "undo_mine", "clear_mine", "clear_all", "mode_stopped"}
DRAWING_TOOLS = {"pen", "arrow", "rectangle"}
REQUEST_ID_RE = re.compile(r"^[0-9a-f]{32}$")
LOCAL_ID_RE = re.compile(r"^[0-9A-F]{32}$")
ISO_UTC_RE = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$")


def _kind_ok(value, kind):
    if kind == "str":
        return isinstance(value, str)
    if kind == "bool":
        return isinstance(value, bool)
    if kind == "int":
        return isinstance(value, int) and not isinstance(value, bool) and INT64_MIN <= value <= INT64_MAX
    if kind == "uint16":
        return isinstance(value, int) and not isinstance(value, bool) and 0 <= value <= 65535
    if kind == "num":
        return (isinstance(value, (int, float)) and not isinstance(value, bool)
                and math.isfinite(value))
    raise AssertionError(kind)


def check_value(value, kind, path, problems):
    if kind.startswith("rec:"):
        check_record(value, kind[4:], path, problems)
    elif kind.startswith("list:"):
        if not isinstance(value, list):
            problems.append(("wrong_kind", f"{path} is not a list"))
            return
        for i, item in enumerate(value):
            check_record(item, kind[5:], f"{path}[{i}]", problems)
    elif not _kind_ok(value, kind):
        problems.append(("wrong_kind", f"{path} is not {kind}: {value!r}"))


def check_record(obj, name, path, problems):
    """Checks one record as the viewer must write it: keys in table order, required keys present,
    optional keys only with a value, no nulls, no keys of its own."""
    if not isinstance(obj, dict):
        problems.append(("wrong_kind", f"{path} is not an object"))
        return
    fields = RECORDS[name]
    known = [f[0] for f in fields]
    for key, kind, required in fields:
        if key not in obj:
            if required:
                problems.append(("missing_required", f"{path}.{key} missing"))
            continue
        if obj[key] is None:
            problems.append(("null_written", f"{path}.{key} is null"))
            continue
        check_value(obj[key], kind, f"{path}.{key}", problems)
    extra = [k for k in obj if k not in known]
    if extra:
        problems.append(("unknown_key", f"{path} has keys {extra}"))
    present = [k for k in obj if k in known]
    if present != [k for k in known if k in obj]:
        problems.append(("key_order", f"{path} keys {present} not in record order"))


def check_envelope(msg, expected_code):
    """Structural checks of one message the viewer sent; returns a list of (rule, detail)."""
    problems = []
    if not isinstance(msg, dict):
        return [("not_an_object", "message is not a JSON object")]
    mtype = msg.get("type")
    if not isinstance(mtype, str):
        return [("missing_required", "type missing or not a string")]
    keys = list(msg)
    for key in keys:
        if key not in ENVELOPE_KINDS:
            problems.append(("unknown_key", f"envelope key {key!r}"))
            continue
        if msg[key] is None:
            problems.append(("null_written", f"{key} is null"))
            continue
        check_value(msg[key], ENVELOPE_KINDS[key], key, problems)
    ordered = [k for k in keys if k in ENVELOPE_KINDS]
    if ordered != [k for k in ENVELOPE_KEYS if k in msg]:
        problems.append(("key_order", f"envelope keys {ordered} not in envelope order"))
    if msg.get("directSequence") != 0:
        problems.append(("direct_sequence", f"directSequence is {msg.get('directSequence')!r}, not 0"))
    if expected_code is not None and msg.get("sessionCode") != expected_code:
        problems.append(("session_code", f"sessionCode {msg.get('sessionCode')!r}, session is {expected_code!r}"))
    row = VIEWER_TYPES.get(mtype)
    if row is None:
        problems.append(("unexpected_type", f"the viewer does not send {mtype!r}"))
        return problems
    required, optional = row
    extra = set(keys) - {"type", "directSequence", "sessionCode"} - required - optional
    if extra:
        problems.append(("unexpected_field", f"{mtype} carries {sorted(extra)}"))
    missing = required - set(keys)
    if missing:
        problems.append(("missing_field", f"{mtype} lacks {sorted(missing)}"))
    _check_content(mtype, msg, problems)
    return problems


def _check_content(mtype, msg, problems):
    def bad(rule, detail):
        problems.append((rule, f"{mtype}: {detail}"))

    if mtype == "input_event" and isinstance(msg.get("input"), dict):
        ev = msg["input"]
        kind = ev.get("eventType")
        if kind not in INPUT_EVENTS:
            bad("vocabulary", f"eventType {kind!r}")
        elif kind.startswith("mouse"):
            for axis in ("x", "y"):
                v = ev.get(axis)
                if isinstance(v, (int, float)) and not 0.0 <= v <= 1.0:
                    bad("range", f"{axis}={v} outside 0..1")
            if kind in ("mouse_down", "mouse_up") and ev.get("button") not in BUTTONS:
                bad("vocabulary", f"button {ev.get('button')!r}")
            if kind in ("mouse_move", "mouse_wheel") and "button" in ev:
                bad("unexpected_field", "button on a move or wheel event")
            if any(ev.get(m) for m in ("alt", "control", "shift")):
                bad("content", "modifier set on a mouse event")
            if ev.get("keyCode") != 0:
                bad("content", "keyCode on a mouse event")
            delta = ev.get("delta")
            if kind == "mouse_wheel":
                if not isinstance(delta, int) or delta == 0 or delta % 120:
                    bad("content", f"wheel delta {delta!r} is not a non-zero multiple of 120")
            elif delta != 0:
                bad("content", f"delta {delta!r} on a non-wheel event")
        else:
            if "button" in ev:
                bad("unexpected_field", "button on a key event")
            if ev.get("x") != 0 or ev.get("y") != 0 or ev.get("delta") != 0:
                bad("content", "key event with a position or delta")
    elif mtype == "transport_route" and msg.get("text") not in ("relay", "direct"):
        bad("vocabulary", f"route {msg.get('text')!r}")
    elif mtype == "power_command" and msg.get("powerAction") not in POWER_ACTIONS:
        bad("vocabulary", f"powerAction {msg.get('powerAction')!r}")
    elif mtype == "audio_subscribe" and isinstance(msg.get("audioSubscription"), dict):
        if msg["audioSubscription"].get("quality") not in AUDIO_QUALITIES:
            bad("vocabulary", f"quality {msg['audioSubscription'].get('quality')!r}")
    elif mtype == "system_info_request" and isinstance(msg.get("systemInfo"), dict):
        info = msg["systemInfo"]
        if set(info) != {"requestId"}:
            bad("unexpected_field", f"request carries {sorted(info)}")
        _request_id(info.get("requestId"), bad)
    elif mtype in ("file_browse_request", "file_download_request") and isinstance(msg.get("fileBrowser"), dict):
        fb = msg["fileBrowser"]
        if fb.get("entries") != []:
            bad("content", "a request carries entries")
        if "error" in fb:
            bad("unexpected_field", "a request carries error")
        _request_id(fb.get("requestId"), bad)
    elif mtype.startswith("recording_") and isinstance(msg.get("recording"), dict):
        _request_id(msg["recording"].get("requestId"), bad)
    elif mtype == "clipboard" and isinstance(msg.get("clipboard"), dict):
        cb = msg["clipboard"]
        action = cb.get("action")
        if action not in CLIPBOARD_ACTIONS:
            bad("vocabulary", f"clipboard action {action!r}")
        elif cb.get("kind") not in CLIPBOARD_ACTIONS[action]:
            bad("content", f"clipboard kind {cb.get('kind')!r} for action {action}")
    elif mtype == "drawing" and isinstance(msg.get("drawing"), dict):
        d = msg["drawing"]
        if d.get("action") not in DRAWING_ACTIONS:
            bad("vocabulary", f"drawing action {d.get('action')!r}")
        if d.get("tool") not in DRAWING_TOOLS:
            bad("vocabulary", f"drawing tool {d.get('tool')!r}")
    elif mtype == "error_report_submit" and isinstance(msg.get("errorReport"), dict):
        er = msg["errorReport"]
        if er.get("component") != "Viewer":
            bad("content", f"component {er.get('component')!r}")
        if er.get("version") != "v0.1.0 b1":
            bad("content", f"version {er.get('version')!r}")
        if "log" not in er:
            bad("missing_field", "no log")
        if "createdAtUtc" not in er:
            bad("missing_field", "no createdAtUtc")
    elif mtype in ("session_end", "viewer_leave", "client_removal_request") and msg.get("text") == "":
        bad("content", "empty text")


def _request_id(value, bad):
    if not isinstance(value, str) or not REQUEST_ID_RE.match(value):
        bad("content", f"request id {value!r} is not 32 lower-case hex digits")
