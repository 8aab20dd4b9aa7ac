/*
 * Carries one chat line between JSON and memory through a field table that the codec walks in
 * order, so decoding stops at the first field that fails.
 */
#pragma once

#include "protocol/JsonField.h"

#include <QString>

#include <optional>

namespace parlor
{

// A received "chat_message". The viewer's own chat lines leave as ClipboardPayload instead.
struct ChatMessagePayload {
    QString messageId;
    QString senderRole;
    QString senderDisplayName;
    // Missing or null leaves this unset; the other four keys must be present.
    std::optional<QString> sentAtUtc;
    QString text;

    bool operator==(const ChatMessagePayload&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = ChatMessagePayload;
        return std::tuple { field("messageId", &R::messageId), field("senderRole", &R::senderRole),
            field("senderDisplayName", &R::senderDisplayName), field("sentAtUtc", &R::sentAtUtc),
            field("text", &R::text) };
    }
};

} // namespace parlor
