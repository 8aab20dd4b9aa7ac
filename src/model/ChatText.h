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

// A chat line as it is sent and as the chat panel shows a received one: Windows line ends and
// lone carriage returns become line feeds, white space and newlines at both ends go, and at most
// the first 2000 characters stay, counted as a reader sees them (see TextLimits.h).
QString normalizedChatText(const QString& text);

// The sending time of a received line: an ISO 8601 date-time with its zone, with or without
// fractional seconds; none when absent or unreadable (the caller takes the current time).
std::optional<QDateTime> chatSentAt(const std::optional<QString>& sentAtUtc);

} // namespace parlor
