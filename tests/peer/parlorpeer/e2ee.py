"""The agent's side of the session encryption: group key, key wrap, ready proofs, security code,
sealing and opening of messages and video payloads."""

import hashlib
import hmac
import os
import struct

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from .wire import WireError, b64d, b64e, e2ee_payload

KEY_LABEL = "Parlorvine.E2EE.Key.v1|"
WRAP_SALT_LABEL = "Parlorvine.E2EE.WrapSalt.v1|"
WRAP_INFO_LABEL = "Parlorvine.E2EE.Wrap.v1|"
READY_LABEL = "Parlorvine.E2EE.Ready.v1|"
SAS_LABEL = "Parlorvine.E2EE.SAS.v2|"
DATA_LABEL = "Parlorvine.E2EE.Data.v1|"
VIDEO_SENDER_ID = "client"
SAS_ALPHABET = "ABCDEFGHJKMNPQRSTUVWXYZ23456789"
SPKI_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200")
TAG_BYTES = 16
VIDEO_ENVELOPE_VERSION = 1
VIDEO_ENVELOPE_OVERHEAD = 1 + 8 + TAG_BYTES


class CryptoError(Exception):
    pass


def new_party_id() -> str:
    return os.urandom(16).hex().upper()


def hmac_sha256(key: bytes, data: bytes) -> bytes:
    return hmac.new(key, data, hashlib.sha256).digest()


def counter_nonce(sender_id: str, counter: int) -> bytes:
    return hashlib.sha256(sender_id.encode()).digest()[:4] + struct.pack(">Q", counter)


def data_aad(epoch: str, sender_id: str, counter: int, stream: str) -> bytes:
    return f"{DATA_LABEL}{epoch}|{sender_id}|{counter}|{stream}".encode()


def ready_proof(group_key: bytes, epoch: str, sender_id: str) -> bytes:
    return hmac_sha256(group_key, f"{READY_LABEL}{epoch}|{sender_id}".encode())


def security_code(wrap_key: bytes, epoch, key_sender_id, recipient_id, key_sender_public_text,
                  recipient_public_text) -> str:
    text = (f"{SAS_LABEL}{epoch}|{key_sender_id}|{recipient_id}|{key_sender_public_text}|"
            f"{recipient_public_text}")
    v = struct.unpack(">I", hmac_sha256(wrap_key, text.encode())[:4])[0] % (31 ** 4)
    chars = [""] * 4
    for i in range(3, -1, -1):
        chars[i] = SAS_ALPHABET[v % 31]
        v //= 31
    return "".join(chars)


def public_key_from_wire(text: str) -> ec.EllipticCurvePublicKey:
    """Accepts the Base64 of an SPKI or of a bare X9.63 point; the point is the last 65 bytes."""
    try:
        raw = b64d(text)
    except WireError as exc:
        raise CryptoError("public key is not Base64") from exc
    if len(raw) < 65 or raw[-65] != 0x04:
        raise CryptoError("public key is not an uncompressed P-256 point")
    try:
        return ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), raw[-65:])
    except ValueError as exc:
        raise CryptoError("public key is not on the curve") from exc


def derive_wrap_key(private_key, peer_public, session_code: str, recipient_id: str) -> bytes:
    shared = private_key.exchange(ec.ECDH(), peer_public)
    ikm = hashlib.sha256(shared).digest()
    salt = hashlib.sha256(f"{WRAP_SALT_LABEL}{session_code}".encode()).digest()
    prk = hmac_sha256(salt, ikm)
    return hmac_sha256(prk, f"{WRAP_INFO_LABEL}{recipient_id}".encode() + b"\x01")


class GroupKey:
    def __init__(self, epoch: str, key: bytes = None):
        self.epoch = epoch
        self.key = key if key is not None else os.urandom(32)


class AgentCrypto:
    """The agent's identity and its current group key. One instance per session."""

    def __init__(self, session_code: str):
        self.session_code = session_code
        self.sender_id = new_party_id()
        self.private_key = ec.generate_private_key(ec.SECP256R1())
        self.public_spki = self.private_key.public_key().public_bytes(
            serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
        assert self.public_spki[:26] == SPKI_PREFIX and len(self.public_spki) == 91
        self.group = None
        self._epoch_number = 0
        self.json_counter = 0
        self.video_counter = 0

    def public_key_text(self, bare_point=False) -> str:
        return b64e(self.public_spki[-65:] if bare_point else self.public_spki)

    def new_group_key(self) -> GroupKey:
        self._epoch_number += 1
        self.group = GroupKey(f"{self._epoch_number}-{os.urandom(4).hex()}")
        return self.group

    def wrap_for(self, viewer_id: str, viewer_public_text: str, bare_point=False):
        """Builds the key message payload for one viewer; returns (payload, wrap key, code)."""
        if self.group is None:
            self.new_group_key()
        peer = public_key_from_wire(viewer_public_text)
        wrap_key = derive_wrap_key(self.private_key, peer, self.session_code, viewer_id)
        nonce = os.urandom(12)
        aad = f"{KEY_LABEL}{self.group.epoch}|{self.sender_id}|{viewer_id}".encode()
        sealed = AESGCM(wrap_key).encrypt(nonce, self.group.key, aad)
        own_text = self.public_key_text(bare_point)
        payload = e2ee_payload(
            epoch=self.group.epoch, senderId=self.sender_id, recipientId=viewer_id,
            publicKey=own_text, nonce=b64e(nonce), ciphertext=b64e(sealed[:-TAG_BYTES]),
            tag=b64e(sealed[-TAG_BYTES:]))
        code = security_code(wrap_key, self.group.epoch, self.sender_id, viewer_id, own_text,
                             viewer_public_text)
        return payload, wrap_key, code

    def ready_payload(self):
        proof = ready_proof(self.group.key, self.group.epoch, self.sender_id)
        return e2ee_payload(epoch=self.group.epoch, senderId=self.sender_id, proof=b64e(proof))

    def seal_json(self, plaintext: bytes):
        self.json_counter += 1
        counter = self.json_counter
        aad = data_aad(self.group.epoch, self.sender_id, counter, "json")
        sealed = AESGCM(self.group.key).encrypt(counter_nonce(self.sender_id, counter), plaintext, aad)
        return e2ee_payload(epoch=self.group.epoch, senderId=self.sender_id, counter=counter,
                            ciphertext=b64e(sealed[:-TAG_BYTES]), tag=b64e(sealed[-TAG_BYTES:]))

    def seal_video_payload(self, header_text: str, plaintext: bytes, counter: int = None) -> bytes:
        if counter is None:
            self.video_counter += 1
            counter = self.video_counter
        aad = data_aad(self.group.epoch, VIDEO_SENDER_ID, counter, header_text)
        sealed = AESGCM(self.group.key).encrypt(
            counter_nonce(VIDEO_SENDER_ID, counter), plaintext, aad)
        return bytes([VIDEO_ENVELOPE_VERSION]) + struct.pack(">Q", counter) + sealed


def open_sealed(group: GroupKey, sender_id: str, counter: int, ciphertext: bytes, tag: bytes,
                stream: str = "json") -> bytes:
    """Opens one sealed message of the other side; raises CryptoError when it does not open."""
    if group is None:
        raise CryptoError("no group key")
    try:
        return AESGCM(group.key).decrypt(
            counter_nonce(sender_id, counter), ciphertext + tag,
            data_aad(group.epoch, sender_id, counter, stream))
    except InvalidTag as exc:
        raise CryptoError("authentication failed") from exc
