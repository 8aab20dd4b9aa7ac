#pragma once

#include "protocol/JsonDecodeError.h"

#include <QByteArrayView>

namespace parlor::json
{

// Limits on the shape of a JSON text, checked before anything of it is built. Parsing costs
// memory per value and per container far beyond the text's own bytes (QJsonDocument: 16 bytes an
// element, about 100 a container, doubled while its lists grow), so a text that no message needs
// is refused unread.

// The deepest message, a system-information answer, nests four levels (envelope, payload,
// section, entry).
inline constexpr int kMaxJsonDepth = 8;
// The longest list a message carries is a folder listing; the agent lists a folder whole, and
// the largest system folders hold some tens of thousands of entries.
inline constexpr qsizetype kMaxJsonArrayElements = 100'000;
// The widest record, the message envelope, has 31 keys; the agent's own additions fit many times.
inline constexpr qsizetype kMaxJsonObjectMembers = 256;
// Values (keys, scalars and containers alike) a text may hold regardless of its size.
inline constexpr qsizetype kJsonValuesAlwaysAllowed = 4096;
// Beyond that allowance a text needs this many bytes per value: every record's keys are words and
// its values are strings or numbers of several digits, while a bare `0,` costs 16 times its 2
// bytes once parsed.
inline constexpr qsizetype kMinJsonBytesPerValue = 6;
// Containers a text may hold regardless of its size, and the bytes per container beyond that:
// every object of a message holds at least a few keys and values.
inline constexpr qsizetype kJsonContainersAlwaysAllowed = 256;
inline constexpr qsizetype kMinJsonBytesPerContainer = 32;

// Checks `text` before it is parsed: nothing QJsonDocument would accept beyond strict JSON (raw
// control characters in strings, unknown escapes, numbers like ".5" or "1."), and no shape above
// the limits. Returns false and fills `failure` (InvalidJson or TooLarge) when the text is refused;
// anything else is left to the parser.
bool preScanJson(QByteArrayView text, DecodeFailure& failure);

} // namespace parlor::json
