"""The update feed and its signed bundle archives, as the viewer's self-update fetches them.

The feed is RSS 2.0 with the items' details in the namespace "urn:parlorvine:update:1"; each
archive is a gzip-compressed tar of a bundle folder's contents, signed with an Ed25519 key the
peer makes at start (its public key goes into the bundle.ini of the viewer under test)."""

import base64
import io
import os
import tarfile
from xml.sax.saxutils import escape, quoteattr

from aiohttp import web
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

NAMESPACE = "urn:parlorvine:update:1"


def pack_bundle(folder: str) -> bytes:
    """The folder's contents at the archive's root, links kept as links, modes kept."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz") as archive:
        for name in sorted(os.listdir(folder)):
            archive.add(os.path.join(folder, name), arcname=name, recursive=True)
    return out.getvalue()


class UpdateServer:
    def __init__(self, service):
        self.service = service
        self.key = Ed25519PrivateKey.generate()
        self.items = []
        self.archives = {}

    def public_key(self) -> str:
        raw = self.key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        return base64.b64encode(raw).decode()

    def feed_url(self) -> str:
        return f"https://127.0.0.1:{self.service.port}/updates/feed.xml"

    def routes(self):
        return [web.get("/updates/feed.xml", self._feed), web.get("/updates/{name}", self._archive)]

    def publish(self, args: dict) -> dict:
        """One more item: {"version", "bundle": folder} or {"version", "informationOnly": true};
        on cue a signature that does not match ("corruptSignature") or an archive served short
        of the length the feed gives ("truncate")."""
        version = str(args["version"])
        if args.get("informationOnly"):
            self.items.append({"version": version, "informationOnly": True})
        else:
            data = pack_bundle(args["bundle"])
            signature = self.key.sign(data)
            if args.get("corruptSignature"):
                signature = bytes([signature[0] ^ 1]) + signature[1:]
            name = f"Parlorvine-{version}.tar.gz"
            self.archives[name] = data[: len(data) // 2] if args.get("truncate") else data
            self.items.append({"version": version, "name": name, "length": len(data),
                               "signature": base64.b64encode(signature).decode()})
        return {"feed": self.feed_url(), "publicKey": self.public_key()}

    def feed_text(self) -> str:
        base = f"https://127.0.0.1:{self.service.port}/updates/"
        lines = ['<?xml version="1.0" encoding="utf-8"?>',
                 f'<rss version="2.0" xmlns:pv="{NAMESPACE}">', "<channel>",
                 "<title>Parlorvine Viewer</title>"]
        for item in self.items:
            lines.append("<item>")
            lines.append(f"<title>Version {escape(item['version'])}</title>")
            lines.append(f"<pv:version>{escape(item['version'])}</pv:version>")
            if item.get("informationOnly"):
                lines.append("<pv:informationOnly/>")
            else:
                lines.append(f'<enclosure url={quoteattr(base + item["name"])} length="{item["length"]}" '
                             f'type="application/gzip" pv:edSignature={quoteattr(item["signature"])}/>')
            lines.append("</item>")
        lines += ["</channel>", "</rss>"]
        return "\n".join(lines)

    async def _feed(self, request):
        self.service.events.add("update_feed_fetched")
        return web.Response(text=self.feed_text(), content_type="application/rss+xml")

    async def _archive(self, request):
        name = request.match_info["name"]
        data = self.archives.get(name)
        self.service.events.add("update_archive_fetched", name=name)
        if data is None:
            raise web.HTTPNotFound()
        return web.Response(body=data, content_type="application/gzip")
