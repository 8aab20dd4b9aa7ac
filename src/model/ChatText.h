#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace parlor
{

// What one chat line may hold, sent or received, after normalisation.
inline constexpr qsizetype maximumChatLineCharacters = 2000;
// The chat button's counter stops here: the button has room for two digits.
inline constexpr int maximumUnreadChatCount = 99;
// Message ids are UUIDs (32 hexadecimal digits, 36 with dashes). The history keeps every line of a
// session, so what one line keeps must be bounded like its text: a longer "id" from the far side
// is no id (the line gets one of its own and no read receipt), and a sender's name, shown on one
// line above the text, keeps its first characters only.
inline constexpr qsizetype maximumChatMessageIdLength = 128;
inline constexpr qsizetype maximumChatSenderNameCharacters = 128;
// The history keeps the newest lines; older ones leave it (and with them the receipts they still
// owed: nobody read them) and are counted.
inline constexpr qsizetype maximumChatLines = 500;
// Receipts owed when the panel opens leave this many per turn of the event loop: each is sealed
// and written on the main thread, and the screen must keep drawing meanwhile.
inline constexpr qsizetype chatReadReceiptsPerTurn = 8;

// A chat line as it is sent and as the chat panel shows a received one: Windows line ends and
// lone carriage returns become line feeds, white space and newlines at both ends go, and at most
// the first 2000 characters stay, counted as a reader sees them and bounded in code points like
// all far-side text on screen (see TextLimits.h).
QString normalizedChatText(const QString& text);

// The sending time of a received line: an ISO 8601 date-time with its zone, with or without
// fractional seconds; none when absent or unreadable (the caller takes the current time).
std::optional<QDateTime> chatSentAt(const std::optional<QString>& sentAtUtc);

} // namespace parlor
