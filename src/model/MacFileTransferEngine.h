#pragma once

#include "model/FileTransferPresentation.h"
#include "protocol/FileTransferPayload.h"
#include "protocol/ParlorMessage.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace parlor
{

// The name is the design's (its engine on the platform it was made for); here it is the
// Linux file-transfer engine.
// The file-transfer side of a session as the model uses it: incoming transfer messages, sending
// local files, and the reset at the end of a session. `send` hands one message of the transfer
// sequence to the connection (and throws its error); `present` shows or hides the progress card.
// This build has no transfer protocol behind it: incoming messages are logged and dropped, and a
// send is refused with "file.send_unavailable", so the model's paths around it run as they will.
class MacFileTransferEngine
{
public:
    using Send = std::function<QCoro::Task<void>(QString type, FileTransferPayload payload)>;
    using Present = std::function<void(std::optional<FileTransferPresentation>)>;

    MacFileTransferEngine(Send send, Present present);

    QCoro::Task<void> handle(ParlorMessage message);
    // Sends the files one after another under the direction "viewer_to_client", or with
    // `clipboardDirection` "viewer_to_client_clipboard:" + the batch id (a new id without one);
    // stops at the first failure and throws it. An empty list returns at once.
    QCoro::Task<void> sendFiles(
        QList<QUrl> urls, bool clipboardDirection = false, std::optional<QString> batchId = std::nullopt);
    QCoro::Task<void> reset();

    int handledMessageCount() const { return m_handled; }
    int resetCount() const { return m_resets; }

private:
    Send m_send;
    Present m_present;
    int m_handled = 0;
    int m_resets = 0;
};

} // namespace parlor
