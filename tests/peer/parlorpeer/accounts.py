"""Viewer accounts, their password verifiers, sign-in holders and access tokens."""

import datetime
import hashlib
import hmac
import os
import secrets
import time

DEFAULT_ITERATIONS = 10000
TOKEN_LIFETIME = datetime.timedelta(hours=12)
# Failed proofs in a row after which an ID is refused for a while, as a real service would.
RATE_LIMIT_FAILURES = 5
RATE_LIMIT_SECONDS = 60.0

TEST_ACCOUNT_ID = "demo@parlorvine.test"
TEST_ACCOUNT_PASSWORD = "Parlor-demo-2024"


def utc_text(dt: datetime.datetime) -> str:
    return dt.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


class Account:
    def __init__(self, account_id, password, email=None, iterations=DEFAULT_ITERATIONS,
                 disabled=False, access_policy="standard"):
        self.id = account_id
        self.email = email or account_id
        self.disabled = disabled
        self.access_policy = access_policy
        self.set_password(password, iterations)
        self.holder = None  # (deviceId, deviceName) of the device that holds the sign-in
        self.failures = []

    def set_password(self, password, iterations=None):
        self.iterations = iterations or getattr(self, "iterations", DEFAULT_ITERATIONS)
        self.salt = os.urandom(16)
        self.key = hashlib.pbkdf2_hmac("sha256", password.encode(), self.salt, self.iterations, 32)

    def check_password(self, password) -> bool:
        candidate = hashlib.pbkdf2_hmac("sha256", password.encode(), self.salt, self.iterations, 32)
        return hmac.compare_digest(candidate, self.key)

    def expected_proof(self, nonce: bytes) -> bytes:
        return hmac.new(self.key, nonce, hashlib.sha256).digest()

    def rate_limited(self, now=None) -> bool:
        now = time.monotonic() if now is None else now
        self.failures = [t for t in self.failures if now - t < RATE_LIMIT_SECONDS]
        return len(self.failures) >= RATE_LIMIT_FAILURES


class Token:
    def __init__(self, account_id, device_id, lifetime=TOKEN_LIFETIME):
        self.value = secrets.token_urlsafe(32)
        self.account_id = account_id
        self.device_id = device_id
        self.expires = datetime.datetime.now(datetime.timezone.utc) + lifetime
        self.revoked = False

    def valid(self) -> bool:
        return not self.revoked and datetime.datetime.now(datetime.timezone.utc) < self.expires


class AccountStore:
    def __init__(self):
        self.accounts = {}
        self.tokens = {}
        self.add(TEST_ACCOUNT_ID, TEST_ACCOUNT_PASSWORD)
        self.add("disabled@parlorvine.test", "Disabled-2024", disabled=True)

    def add(self, account_id, password, **kwargs) -> Account:
        account = Account(account_id, password, **kwargs)
        self.accounts[account_id] = account
        return account

    def get(self, account_id):
        return self.accounts.get(account_id)

    def by_email(self, email):
        for account in self.accounts.values():
            if account.email.lower() == email.lower():
                return account
        return None

    def issue_token(self, account: Account, device_id, device_name, lifetime=TOKEN_LIFETIME) -> Token:
        if account.holder and account.holder[0] != device_id:
            # Taking the sign-in over ends the other device's access.
            for token in self.tokens.values():
                if token.account_id == account.id and token.device_id != device_id:
                    token.revoked = True
        account.holder = (device_id, device_name)
        token = Token(account.id, device_id, lifetime)
        self.tokens[token.value] = token
        return token

    def token(self, value):
        token = self.tokens.get(value)
        return token if token and token.valid() else None
