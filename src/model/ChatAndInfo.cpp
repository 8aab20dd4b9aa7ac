/*
 * Runs the viewer's own side of three session features: opening the chat and sending a line,
 * asking for system information, and submitting an error report. Each request checks the session
 * state, updates what the user sees and then sends from a detached task. A chat line is listed
 * before it is sent, and a failed send is only logged. The other two set a busy flag first; on
 * failure they clear it and present the error, on success it is still set when the task ends.
 */
#include "model/ViewerModel.h"

#include "connection/ViewerConnection.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/ChatText.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"
#include "protocol/ChatMessagePayload.h"
#include "protocol/ClipboardPayload.h"

#include <QDateTime>

namespace parlor
{

namespace
{

// What one report note may hold.
constexpr qsizetype maximumMemoCharacters = 2000;

// The first `count` UTF-16 units of `text`, without splitting a surrogate pair.
QString leftWhole(const QString& text, qsizetype count)
{
    if (text.size() <= count)
        return text;
    // When the last unit to keep is a high surrogate, the cut would part it from its second half,
    // so one unit less is kept: with count 2000 and such a unit at index 1999, 1999 units remain.
    // The size check above ensures that the index exists.
    if (count > 0 && text.at(count - 1).isHighSurrogate())
        --count;
    return text.left(count);
}

ClipboardPayload chatClipboardPayload(
    const QString& action, const QString& changeId, std::optional<QString> text, const QString& displayName)
{
    ClipboardPayload payload;
    payload.action = action;
    payload.kind = QString(ClipboardKind::viewer);
    payload.changeId = changeId;
    payload.text = std::move(text);
    payload.displayName = displayName;
    return payload;
}

} // namespace

void ViewerModel::openChatPanel()
{
    if (!m_isSupportActive) {
        setStatusText(localized(QStringLiteral("chat.requires_connection")));
        return;
    }
    setUnreadChatCount(0);
    // Shown before the pending receipts go out: from here on a received line is acknowledged
    // directly instead of joining them.
    setShowsSessionChat(true);
    sendChatReadReceipts();
}

void ViewerModel::sendChatMessage(const QString& typed)
{
    if (!m_isSupportActive || m_sessionCode.isEmpty())
        return;
    // The same cut as a received line: the agent counts characters, not UTF-16 units.
    const QString text = normalizedChatText(typed);
    if (text.isEmpty())
        return;
    SessionChatMessage line;
    // The same id goes out as the payload's changeId, and a read receipt finds this line by it.
    line.id = newRequestId();
    line.text = text;
    line.local = true;
    line.sentAt = QDateTime::currentDateTime();
    line.senderDisplayName = m_viewerID.isEmpty() ? localized(QStringLiteral("role.agent")) : m_viewerID;
    QList<SessionChatMessage> messages = m_chatMessages;
    messages.append(line);
    setChatMessages(messages);

    const QString code = m_sessionCode;
    const ClipboardPayload payload
        = chatClipboardPayload(QString(ClipboardAction::sessionChat), line.id, text, m_viewerID);
    startDetached<ViewerModel>(this, [code, payload](QPointer<ViewerModel> self) -> QCoro::Task<void> {
        try {
            // Nothing of the model is used after this wait, so the outcome can be logged even if
            // the model has gone meanwhile.
            co_await self->m_connection->sendClipboard(code, payload);
            diagLog(QStringLiteral("CHAT"),
                QStringLiteral("sent compatibility=clipboard id=") + payload.changeId
                    + QStringLiteral(" chars=%1").arg(payload.text->size()));
        } catch (const std::exception& error) {
            diagLog(QStringLiteral("CHAT"),
                QStringLiteral("send_failed id=") + payload.changeId + QStringLiteral(" error=")
                    + userErrorText(error));
        }
    });
}

QString ViewerModel::remoteDisplayName() const
{
    // A machine name of blanks only counts as none; the labelled session code comes next, then a
    // fixed text.
    const QString machine = m_remoteMachineName.trimmed();
    if (!machine.isEmpty())
        return machine;
    const QString code = formattedSessionCode();
    if (code.isEmpty())
        return localized(QStringLiteral("legacy.b4b7e8ee8c18094d"));
    return localizedFormat(QStringLiteral("session.code_label"), { code });
}

// Received lines, read receipts and the clearing of the chat are in Chat.cpp.

// --- system information ------------------------------------------------------------------------

void ViewerModel::openSystemInfo()
{
    if (!m_isSupportActive)
        return;
    setShowsSystemInfo(true);
    requestSystemInfo();
}

void ViewerModel::requestSystemInfo()
{
    if (!featureGateOpen())
        return;
    m_systemInfoRequestId = newRequestId();
    setIsLoadingSystemInfo(true);
    setStatusText(localized(QStringLiteral("legacy.654b17169b15716c")));
    const QString code = m_sessionCode;
    // The task carries its own copy: a later request replaces m_systemInfoRequestId without
    // changing what this one sends.
    const QString requestId = m_systemInfoRequestId;
    startDetached<ViewerModel>(this, [code, requestId](QPointer<ViewerModel> self) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            co_await self->m_connection->requestSystemInfo(code, requestId);
        } catch (...) {
            failure = std::current_exception();
        }
        // The model may have gone during the wait, so it is checked before the failure is shown on
        // it.
        if (!self || !failure)
            co_return;
        self->setIsLoadingSystemInfo(false);
        self->presentError(failure);
    });
}

// --- error report ----------------------------------------------------------------------------

void ViewerModel::openErrorReport()
{
    if (m_isSessionConnected && hasSixCharacterCode()) {
        // Each opening starts with an empty memo, so the text of an earlier report does not
        // reappear.
        setErrorReportMemo(QString());
        setShowsErrorReport(true);
        return;
    }
    setStatusText(localized(QStringLiteral("legacy.03850823497c5be1")));
}

void ViewerModel::submitErrorReport()
{
    startDetached<ViewerModel>(this,
        [](QPointer<ViewerModel> self) -> QCoro::Task<void> { co_await self->submitErrorReportTask(); });
}

QCoro::Task<void> ViewerModel::submitErrorReportTask()
{
    // The flag is set before the first wait, so a second submit while one is being sent ends here.
    if (m_isSubmittingErrorReport || !hasSixCharacterCode())
        co_return;
    setIsSubmittingErrorReport(true);
    setStatusText(localized(QStringLiteral("legacy.4b1c644020a93064")));
    const QString reportId = newRequestId();
    // Cut first, trimmed second: leading blanks count towards the limit, so 10 of them leave at
    // most 1990 units of note.
    const QString memo = leftWhole(m_errorReportMemo, maximumMemoCharacters).trimmed();
    // This coroutine is a member, and `this` may be destroyed during the wait; the pointer is
    // taken beforehand so that it can be tested before a member is touched.
    const QPointer<ViewerModel> self(this);
    std::exception_ptr failure;
    try {
        co_await m_connection->submitErrorReport(
            m_sessionCode, reportId, QStringLiteral("viewer"), std::nullopt, memo);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !failure)
        co_return;
    setIsSubmittingErrorReport(false);
    presentError(failure);
}

} // namespace parlor
