/*
 * Shares clipboard text and the on/off setting with the remote side while support runs. A polling
 * loop sends new local copies, a second short-lived task announces the setting with retries, and
 * incoming payloads either change the setting or write the local clipboard. The loop and the
 * incoming writes share the last change count taken, which keeps a received text from being sent
 * back. Each task holds a cancellation token whose member also marks it as the current one, and
 * both check after a wait whether the controller still exists.
 */
#include "model/ClipboardController.h"

#include "connection/ViewerConnection.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"
#include "model/Pasteboard.h"
#include "model/RequestId.h"
#include "protocol/ClipboardPayload.h"

#include <algorithm>

namespace parlor
{

namespace
{

const QString clipboardTag = QStringLiteral("CLIPBOARD");
constexpr double pollIntervalSeconds = 0.3;
// The agent takes clipboard text up to 4 MiB, counted both in characters and in UTF-8 bytes.
constexpr qsizetype maximumClipboardCharacters = 4 * 1024 * 1024;
constexpr qsizetype maximumClipboardUtf8Bytes = 4 * 1024 * 1024;
// Waits before attempts 1 to 4 of the setting announcement.
constexpr double announcementDelaysSeconds[] = { 0.0, 0.35, 1.0, 2.0 };

// Each call makes a new change id, so a text or setting sent again after a failure goes out under
// a different id from the failed attempt.
ClipboardPayload clipboardPayload(
    const QString& action, const QString& kind, const QString& text, const QString& viewerID)
{
    ClipboardPayload payload;
    payload.action = action;
    payload.kind = kind;
    payload.changeId = newRequestId();
    payload.text = text;
    payload.displayName = viewerID;
    return payload;
}

} // namespace

ClipboardController::ClipboardController(
    SessionContext session, bool enabled, std::function<void(bool enabled)> store, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_store(std::move(store))
{
    m_bidirectionalClipboardEnabled = enabled;
    m_sendClipboard = [this](QString sessionCode, ClipboardPayload payload) {
        return m_session.connection().sendClipboard(std::move(sessionCode), std::move(payload));
    };
}

// Marks a copy as dealt with and never moves the count back. If count 7 is being sent while a
// remote text raises the stored count to 9, taking 7 leaves 9; going back to 7 would make the next
// poll send the remote text back.
void ClipboardController::takePasteboardChange(qint64 count)
{
    // A remote text written while the send ran has raised the count past `count` already.
    m_lastPasteboardChangeCount = std::max(m_lastPasteboardChangeCount, count);
}

ClipboardController::~ClipboardController()
{
    stopClipboardMonitor();
}

Pasteboard& ClipboardController::pasteboard()
{
    if (!m_pasteboard)
        m_pasteboard = new Pasteboard(this);
    return *m_pasteboard;
}

// Applying comes first: switching off cancels a running announcement, so the opposite order would
// cancel the one just started and the remote side would not hear of the change.
void ClipboardController::setBidirectionalClipboardEnabled(bool enabled)
{
    applyClipboardSetting(enabled);
    syncClipboardSetting();
}

void ClipboardController::applyClipboardSetting(bool enabled)
{
    setBidirectionalClipboardEnabledValue(enabled);
    m_store(enabled);
    if (enabled)
        startClipboardMonitor();
    else
        stopClipboardMonitor();
}

void ClipboardController::startClipboardMonitor()
{
    // A running monitor is left alone, so a repeated call does not move the starting count past a
    // copy that is still to be sent.
    if (!m_bidirectionalClipboardEnabled || !m_session.isSupportActive() || m_clipboardMonitor)
        return;
    // What is on the clipboard now was copied before; only later copies are sent.
    m_lastPasteboardChangeCount = pasteboard().changeCount();
    m_clipboardMonitor = TaskCancellation::create();
    const std::shared_ptr<TaskCancellation> cancellation = m_clipboardMonitor;
    startDetached<ClipboardController>(
        this, [cancellation](QPointer<ClipboardController> self) -> QCoro::Task<void> {
            co_await monitorClipboard(self, cancellation);
        });
}

// Ends the setting announcement as well as the polling. The members are emptied before `cancel()`,
// so a start right afterwards creates a new token while the old task still holds its own.
void ClipboardController::stopClipboardMonitor()
{
    if (const std::shared_ptr<TaskCancellation> task = std::exchange(m_clipboardMonitor, nullptr))
        task->cancel();
    if (const std::shared_ptr<TaskCancellation> task = std::exchange(m_clipboardSettingSync, nullptr))
        task->cancel();
}

QCoro::Task<void> ClipboardController::monitorClipboard(
    QPointer<ClipboardController> self, std::shared_ptr<TaskCancellation> cancellation)
{
    while (self && !cancellation->isCancelled()) {
        co_await cancellation->sleep(self->m_session.clock(), pollIntervalSeconds);
        if (!self || cancellation->isCancelled())
            break;
        // The count is not taken here, so if this same loop goes on once support is active again,
        // the newest copy made meanwhile is still sent.
        if (!self->m_bidirectionalClipboardEnabled || !self->m_session.isSupportActive())
            continue;
        // Read before the send suspends: if the user copies again during the send, the count goes
        // from 7 to 8, only 7 is taken afterwards, and the next poll sends the newer copy.
        const qint64 count = self->pasteboard().changeCount();
        if (count == self->m_lastPasteboardChangeCount)
            continue;
        const std::optional<QString> text = self->pasteboard().text();
        if (!text || text->isEmpty()) {
            // Nothing to send: the same copy is not looked at again.
            self->takePasteboardChange(count);
            continue;
        }
        const qsizetype utf8Bytes = text->toUtf8().size();
        // Both sizes count, as they differ outside ASCII: 3 * 1024 * 1024 letters "é" pass the
        // character limit but need 6 MiB in UTF-8 and are skipped. A text of exactly 4 MiB still
        // goes.
        if (text->size() > maximumClipboardCharacters || utf8Bytes > maximumClipboardUtf8Bytes) {
            self->takePasteboardChange(count);
            diagLog(clipboardTag,
                QStringLiteral("text_skipped_too_large chars=%1 utf8Bytes=%2")
                    .arg(text->size())
                    .arg(utf8Bytes));
            continue;
        }
        const ClipboardPayload payload = clipboardPayload(QString(ClipboardAction::ownership),
            QString(ClipboardKind::text), *text, self->m_session.viewerName());
        QString failure;
        try {
            QCoro::Task<void> send = self->m_sendClipboard(self->m_session.sessionCode(), payload);
            co_await guarded(self, std::move(send));
        } catch (const std::exception& error) {
            failure = userErrorText(error);
        }
        if (failure.isEmpty()) {
            self->takePasteboardChange(count);
            diagLog(clipboardTag, QStringLiteral("text_sent chars=%1").arg(text->size()));
        } else {
            // The copy stays untaken: the next poll sends it again (or a newer copy in its place).
            diagLog(clipboardTag, QStringLiteral("send_failed error=") + failure);
        }
    }
    // After a stop and a new start the member holds the new loop's token; clearing it then would
    // let a second monitor start beside the running one.
    if (self && self->m_clipboardMonitor == cancellation)
        self->m_clipboardMonitor = nullptr;
}

// Replaces an announcement still under way, so its retries do not run alongside the new one's.
// While the feature gate is closed the old one is still cancelled, but nothing is sent.
void ClipboardController::syncClipboardSetting()
{
    if (const std::shared_ptr<TaskCancellation> task = std::exchange(m_clipboardSettingSync, nullptr))
        task->cancel();
    if (!m_session.featureGateOpen())
        return;
    m_clipboardSettingSync = TaskCancellation::create();
    const std::shared_ptr<TaskCancellation> cancellation = m_clipboardSettingSync;
    startDetached<ClipboardController>(
        this, [cancellation](QPointer<ClipboardController> self) -> QCoro::Task<void> {
            co_await announceClipboardSetting(self, cancellation);
        });
}

QCoro::Task<void> ClipboardController::announceClipboardSetting(
    QPointer<ClipboardController> self, std::shared_ptr<TaskCancellation> cancellation)
{
    // Stops at the first success. Four failures use up waits of 0, 0.35, 1 and 2 seconds, 3.35 in
    // all, and then the announcement is given up until the next sync. The bound must match the
    // number of delays.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        const double delay = announcementDelaysSeconds[attempt - 1];
        if (delay > 0)
            co_await cancellation->sleep(self->m_session.clock(), delay);
        if (cancellation->isCancelled() || !self || !self->m_session.featureGateOpen())
            break;
        // Read anew for each attempt, so a retry carries the setting as it is now, even if the
        // remote side changed it during the wait.
        const bool enabled = self->m_bidirectionalClipboardEnabled;
        const ClipboardPayload payload
            = clipboardPayload(QString(ClipboardAction::syncEnabled), QString(ClipboardKind::setting),
                enabled ? QStringLiteral("true") : QStringLiteral("false"), self->m_session.viewerName());
        QString failure;
        try {
            co_await guarded(
                self, self->m_session.connection().sendClipboard(self->m_session.sessionCode(), payload));
        } catch (const std::exception& error) {
            failure = userErrorText(error);
        }
        if (failure.isEmpty()) {
            diagLog(clipboardTag,
                QStringLiteral("setting_sent enabled=")
                    + (enabled ? QStringLiteral("true") : QStringLiteral("false"))
                    + QStringLiteral(" attempt=%1").arg(attempt));
            break;
        }
        diagLog(clipboardTag, QStringLiteral("setting_send_failed attempt=%1 error=").arg(attempt) + failure);
    }
    if (self && self->m_clipboardSettingSync == cancellation)
        self->m_clipboardSettingSync = nullptr;
}

void ClipboardController::handleClipboardPayload(const ClipboardPayload& payload)
{
    if (payload.action == ClipboardAction::syncEnabled && payload.kind == ClipboardKind::setting) {
        // The remote side's setting; it is not announced back.
        applyClipboardSetting(payload.text && payload.text->toLower() == u"true");
        return;
    }
    // Remote text is dropped while sharing is off. A text that is present but empty is still
    // written.
    if (m_bidirectionalClipboardEnabled && payload.action == ClipboardAction::ownership
        && payload.kind == ClipboardKind::text && payload.text) {
        // Written and counted without a suspension between, so the monitor never takes the
        // program's own write for a copy of the user's.
        m_lastPasteboardChangeCount = pasteboard().writeText(*payload.text);
        diagLog(clipboardTag, QStringLiteral("text_received chars=%1").arg(payload.text->size()));
    }
}

} // namespace parlor
