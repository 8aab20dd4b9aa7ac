"""The remote computer's answers to the viewer's feature requests: system information, the file
system listing, power commands and the remote user's chat replies."""

import datetime
import os
import platform
import uuid

from .accounts import utc_text

# A small simulated disk: folder -> [(name, is folder, size)]. Paths use the remote platform's
# separators, since the viewer shows them as they come.
FILE_TREE = {
    "C:\\": [("Program Files", True, 0), ("Users", True, 0), ("Windows", True, 0),
             ("install.log", False, 18_342)],
    "C:\\Users": [("Demo", True, 0), ("Public", True, 0)],
    "C:\\Users\\Demo": [("Desktop", True, 0), ("Documents", True, 0), ("Downloads", True, 0),
                        ("NTUSER.DAT", False, 2_359_296)],
    "C:\\Users\\Demo\\Desktop": [("notes.txt", False, 1_234), ("Quarterly report.xlsx", False, 48_210),
                                 ("screenshot 2.png", False, 312_004), ("screenshot 10.png", False, 298_117)],
    "C:\\Users\\Demo\\Documents": [("Invoices", True, 0), ("letter.docx", False, 22_580),
                                   ("budget.csv", False, 3_311)],
    "C:\\Users\\Demo\\Documents\\Invoices": [("2024-01.pdf", False, 80_112), ("2024-02.pdf", False, 79_842)],
    "C:\\Users\\Demo\\Downloads": [("setup.exe", False, 15_728_640), ("photo.jpg", False, 2_411_520)],
    "C:\\Users\\Public": [],
    "C:\\Program Files": [("Parlorvine", True, 0)],
    "C:\\Program Files\\Parlorvine": [("agent.exe", False, 9_830_400)],
    "C:\\Windows": [("System32", True, 0), ("explorer.exe", False, 4_841_472)],
    "C:\\Windows\\System32": [("drivers", True, 0), ("notepad.exe", False, 201_216)],
    "C:\\Windows\\System32\\drivers": [],
    "D:\\": [("Backup", True, 0)],
    "D:\\Backup": [("backup-2024.zip", False, 31_457_280)],
}
DRIVES = [("C:\\", "Local Disk (C:)"), ("D:\\", "Data (D:)")]


def _category(name, is_dir):
    if is_dir:
        return "folder"
    ext = os.path.splitext(name)[1].lower()
    return {".txt": "text", ".csv": "text", ".docx": "document", ".xlsx": "document",
            ".pdf": "document", ".png": "image", ".jpg": "image", ".exe": "application",
            ".zip": "archive"}.get(ext, "file")


def _normalise(path: str) -> str:
    path = path.strip().replace("/", "\\")
    if len(path) == 2 and path[1] == ":":
        path += "\\"
    if len(path) > 3 and path.endswith("\\"):
        path = path.rstrip("\\")
    if len(path) >= 2 and path[1] == ":":
        path = path[0].upper() + path[1:]
    return path


def file_listing(request_id: str, path: str, extra_name: str = "") -> dict:
    """The "file_browse_response" payload for one folder; the empty path lists the drives.
    `extra_name` adds one more file of 1 KiB to the listing of C:\\."""
    if path.strip() == "":
        entries = [{"name": label, "fullPath": root, "category": "drive", "isDirectory": True, "length": 0}
                   for root, label in DRIVES]
        return {"requestId": request_id, "path": "", "entries": entries}
    folder = _normalise(path)
    for key in FILE_TREE:
        if key.lower() == folder.lower():
            folder = key
            break
    else:
        return {"requestId": request_id, "path": path, "error": "The folder does not exist.", "entries": []}
    entries = []
    items = FILE_TREE[folder] + ([(extra_name, False, 1024)] if extra_name and folder == "C:\\" else [])
    for name, is_dir, size in items:
        full = folder + name if folder.endswith("\\") else folder + "\\" + name
        entries.append({"name": name, "fullPath": full, "category": _category(name, is_dir),
                        "isDirectory": is_dir, "length": size})
    return {"requestId": request_id, "path": folder, "entries": entries}


def find_file(path: str):
    """(name, size) of a simulated file, or None."""
    full = _normalise(path)
    folder, _, name = full.rpartition("\\")
    folder = folder + "\\" if len(folder) == 2 else folder
    for key, items in FILE_TREE.items():
        if key.lower() == folder.lower():
            for item_name, is_dir, size in items:
                if item_name.lower() == name.lower() and not is_dir:
                    return item_name, size
    return None


def system_info(request_id: str, machine_name: str, width: int, height: int, monitors: int,
                automatic=False, extra_value: str = "") -> dict:
    def entries(group, rows):
        return [{"group": group, "name": n, "value": str(v)} for n, v in rows]

    cpus = os.cpu_count() or 1
    return {
        "requestId": request_id,
        "isAutomatic": automatic,
        "collectedAtUtc": utc_text(datetime.datetime.now(datetime.timezone.utc)),
        "summary": entries("Overview", [("Computer name", machine_name), ("Operating system", "Windows 11 Pro 23H2"),
                                        ("User", "Demo"), ("Uptime", "3 days, 4 hours")])
        + (entries("Note", [("Remote note", extra_value)]) if extra_value else []),
        "hardware": entries("Processor", [("Model", platform.processor() or "Virtual CPU"), ("Cores", cpus)])
        + entries("Memory", [("Installed", "16 GB"), ("In use", "7.2 GB")])
        + entries("Display", [("Resolution", f"{width} x {height}"), ("Monitors", monitors)]),
        "network": entries("Ethernet", [("Adapter", "Virtual Ethernet"), ("IPv4", "192.0.2.10"),
                                        ("Gateway", "192.0.2.1")]),
        "security": entries("Protection", [("Antivirus", "Enabled, up to date"), ("Firewall", "On"),
                                           ("Disk encryption", "Off")]),
        "devices": entries("Devices", [("Keyboard", "HID keyboard"), ("Mouse", "HID mouse"),
                                       ("Printer", "Office printer (offline)")]),
        "findings": [
            {"severity": "warning", "title": "Disk encryption is off",
             "detail": "Drive C: is not encrypted."},
            {"severity": "critical", "title": "Printer offline",
             "detail": "The default printer does not answer."},
            {"severity": "ok", "title": "Updates installed", "detail": "No pending updates."},
        ],
    }


POWER_STATUS = {
    "restart": "power_restarting",
    "safe_restart": "power_safe_mode_restart_preparing",
    "shutdown": "power_shutting_down",
}
POWER_TEXT = {
    "restart": "The remote computer is restarting.",
    "safe_restart": "The remote computer is preparing a restart in safe mode.",
    "shutdown": "The remote computer is shutting down.",
    "cad": "Ctrl+Alt+Del was sent.",
}


def chat_reply(text: str, remote_user: str) -> dict:
    return {"messageId": uuid.uuid4().hex, "senderRole": "client", "senderDisplayName": remote_user,
            "sentAtUtc": utc_text(datetime.datetime.now(datetime.timezone.utc)),
            "text": f"Got your message: {text}"}
