#pragma once

#include "model/ObservableProperty.h"
#include "model/SessionContext.h"
#include "model/TaskCancellation.h"
#include "protocol/ClipboardPayload.h"

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace parlor
{

class Pasteboard;

namespace test
{
class ClipboardTestSeam;
}

// The shared clipboard: while support runs and the setting is on, the user's copies go to the
// remote side (polled, text only) and the remote side's text lands on the local clipboard. The
// setting is the user's or the remote side's; the viewer announces its own once per session.
class ClipboardController final : public QObject
{
    Q_OBJECT
    PARLOR_STATE(bool, bidirectionalClipboardEnabled, setBidirectionalClipboardEnabledValue) = true;

public:
    // `store` keeps a changed setting for the next start.
    ClipboardController(
        SessionContext session, bool enabled, std::function<void(bool enabled)> store, QObject* parent);
    ~ClipboardController() override;

    // The user's choice: stored, applied and announced.
    void setBidirectionalClipboardEnabled(bool enabled);
    void startClipboardMonitor();
    void stopClipboardMonitor();
    // Announces the setting (up to four attempts) while support runs with a six-character code.
    void syncClipboardSetting();
    // A "clipboard" message that is no chat line: the remote side's setting or text.
    void handleClipboardPayload(const ClipboardPayload& payload);

    bool isClipboardMonitorRunning() const { return m_clipboardMonitor != nullptr; }
    bool isClipboardSettingSyncRunning() const { return m_clipboardSettingSync != nullptr; }
    Pasteboard& pasteboard();

private:
    friend class test::ClipboardTestSeam;

    // The copy of change count `count` has been dealt with (sent, or nothing to send).
    void takePasteboardChange(qint64 count);
    // The setting stored and the monitor started or stopped to match it.
    void applyClipboardSetting(bool enabled);
    static QCoro::Task<void> monitorClipboard(
        QPointer<ClipboardController> self, std::shared_ptr<TaskCancellation> cancellation);
    static QCoro::Task<void> announceClipboardSetting(
        QPointer<ClipboardController> self, std::shared_ptr<TaskCancellation> cancellation);

    SessionContext m_session;
    std::function<void(bool)> m_store;
    Pasteboard* m_pasteboard = nullptr; // child, made on first use
    std::shared_ptr<TaskCancellation> m_clipboardMonitor; // the running monitor, if any
    std::shared_ptr<TaskCancellation> m_clipboardSettingSync; // the running announcement, if any
    qint64 m_lastPasteboardChangeCount = 0;
    // The connection's clipboard send; tests put a failing one in its place.
    std::function<QCoro::Task<void>(QString sessionCode, ClipboardPayload payload)> m_sendClipboard;
};

} // namespace parlor
