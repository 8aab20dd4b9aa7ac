"""What happened on the peer, for tests to read back: a numbered event list and the protocol
violations found in what the viewer sent."""

import asyncio
import collections
import time

# Bounded so that a long demo run does not grow without end; tests read far fewer.
MAX_EVENTS = 20000


def matches(value, pattern) -> bool:
    """Partial match: every key of a dict pattern must match; other values compare equal."""
    if isinstance(pattern, dict):
        return isinstance(value, dict) and all(
            k in value and matches(value[k], v) for k, v in pattern.items())
    return value == pattern


class EventLog:
    def __init__(self, logger=None):
        self.events = collections.deque(maxlen=MAX_EVENTS)
        self.violations = collections.deque(maxlen=MAX_EVENTS)
        self._seq = 0
        self._changed = asyncio.Event()
        self._logger = logger

    @property
    def last_seq(self):
        return self._seq

    def add(self, name: str, /, **fields):
        self._seq += 1
        event = {"seq": self._seq, "event": name, "time": round(time.time(), 3)}
        event.update(fields)
        self.events.append(event)
        self._wake()
        return event

    def violation(self, rule: str, detail: str, /, **context):
        entry = {"rule": rule, "detail": detail}
        entry.update(context)
        self.violations.append(entry)
        if self._logger:
            self._logger(f"protocol violation: {rule}: {detail}")
        self.add("violation", **entry)

    def _wake(self):
        self._changed.set()
        self._changed = asyncio.Event()

    def query(self, name=None, match=None, since=0):
        return [e for e in self.events
                if e["seq"] > since and (name is None or e["event"] == name)
                and (match is None or matches(e, match))]

    async def wait_for(self, name=None, match=None, since=0, timeout=10.0):
        deadline = asyncio.get_running_loop().time() + timeout
        while True:
            found = self.query(name, match, since)
            if found:
                return found[0]
            remaining = deadline - asyncio.get_running_loop().time()
            if remaining <= 0:
                return None
            waiter = self._changed
            try:
                await asyncio.wait_for(waiter.wait(), remaining)
            except asyncio.TimeoutError:
                pass

    def clear(self):
        self.events.clear()
        self.violations.clear()
