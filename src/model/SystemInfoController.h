#pragma once

#include "model/ObservableProperty.h"
#include "model/SessionContext.h"
#include "protocol/SystemInfoPayload.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace parlor
{

class ClockTimer;

namespace test
{
class SystemInfoTestSeam;
}

// What the agent reports about the remote computer: the sheet that shows it and the request
// for a fresh report. A requested reply is taken only for the newest request; an automatic one
// always. A request that gets no reply stops loading after `replyWaitSeconds` and says so in the
// status line, so that one lost reply does not leave refresh disabled for the rest of the
// session; its reply, when it still comes, is taken.
class SystemInfoController final : public QObject
{
    Q_OBJECT
    PARLOR_QML_STATE(bool, showsSystemInfo, setShowsSystemInfo) = false;
    PARLOR_QML_STATE(bool, isLoadingSystemInfo, setIsLoadingSystemInfo) = false;
    Q_PROPERTY(QVariant systemInfo READ systemInfoValue NOTIFY systemInfoChanged)
    PARLOR_STATE(std::optional<SystemInfoPayload>, systemInfo, setSystemInfo);

public:
    static constexpr double replyWaitSeconds = 30;

    SystemInfoController(SessionContext session, QObject* parent);
    ~SystemInfoController() override;

    // Opens the sheet and asks for a fresh report, during support only.
    Q_INVOKABLE void openSystemInfo();
    // The close button and Escape.
    Q_INVOKABLE void closeSystemInfo();
    Q_INVOKABLE void requestSystemInfo();

    void handleSystemInfoResponse(const std::optional<SystemInfoPayload>& info);
    const QString& systemInfoRequestId() const { return m_systemInfoRequestId; }

    // The end of a session: closes the sheet and forgets the report and the open request.
    void reset();

private:
    friend class test::SystemInfoTestSeam;

    QVariant systemInfoValue() const;

    SessionContext m_session;
    QString m_systemInfoRequestId;
    std::unique_ptr<ClockTimer> m_replyWait;
};

} // namespace parlor
