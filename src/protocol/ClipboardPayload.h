#pragma once

#include "protocol/JsonField.h"

#include <QString>

#include <optional>

namespace parlor
{

// "clipboard" messages: clipboard text, the clipboard setting, chat lines and read receipts in
// clipboard form, and the commit of a batch of pasted or dropped files. Fields that an action does
// not use are empty, 0 or false, and `text` is absent.
struct ClipboardPayload {
    QString action;
    QString kind;
    QString changeId;
    QString batchId;
    std::optional<QString> text;
    QString displayName;
    qint64 itemCount = 0;
    bool containsDirectory = false;

    bool operator==(const ClipboardPayload&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = ClipboardPayload;
        return std::tuple { field("action", &R::action), field("kind", &R::kind),
            field("changeId", &R::changeId), field("batchId", &R::batchId), field("text", &R::text),
            field("displayName", &R::displayName), field("itemCount", &R::itemCount),
            field("containsDirectory", &R::containsDirectory) };
    }
};

// Actions and kinds of ClipboardPayload as the viewer builds and reads them.
namespace ClipboardAction
{
inline constexpr QLatin1StringView ownership { "ownership" };
inline constexpr QLatin1StringView syncEnabled { "sync_enabled" };
inline constexpr QLatin1StringView sessionChat { "session_chat" };
inline constexpr QLatin1StringView sessionChatRead { "session_chat_read" };
inline constexpr QLatin1StringView fileBatchCommit { "file_batch_commit" };
} // namespace ClipboardAction

namespace ClipboardKind
{
inline constexpr QLatin1StringView text { "text" };
inline constexpr QLatin1StringView setting { "setting" };
inline constexpr QLatin1StringView viewer { "viewer" };
inline constexpr QLatin1StringView files { "files" };
} // namespace ClipboardKind

} // namespace parlor
