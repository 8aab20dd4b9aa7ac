/*
 * Fetches the remote computer's system report and holds it, with the sheet and loading states, for
 * the screen. A request stores a fresh id, starts a timer and sends from a detached task; the
 * reply comes back separately through handleSystemInfoResponse. The id ties these paths together:
 * a requested reply, the time-out and a failed send each compare theirs with the stored one before
 * they end the loading state. Texts are bounded before the report is stored.
 */
#include "model/SystemInfoController.h"

#include "connection/ViewerConnection.h"
#include "core/Clock.h"
#include "core/ShownText.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"
#include "model/Localization.h"
#include "model/RecordVariant.h"
#include "model/RequestId.h"

namespace parlor
{

namespace
{

const QString systemInfoTag = QStringLiteral("SYSTEM_INFO");

// What the sheet shows of each field: captions on one line, values and details wrapped.
constexpr qsizetype maximumCaptionCharacters = 128;
constexpr qsizetype maximumValueCharacters = 2000;

// Works in place. A section the agent left out stays nullopt, so it remains distinct from one sent
// empty.
void boundEntries(std::optional<QList<SystemInfoEntry>>& entries)
{
    if (!entries)
        return;
    for (SystemInfoEntry& entry : *entries) {
        entry.group = boundedDisplayText(entry.group, maximumCaptionCharacters);
        entry.name = boundedDisplayText(entry.name, maximumCaptionCharacters);
        entry.value = boundedDisplayText(entry.value, maximumValueCharacters);
    }
}

// The report as the sheet may show it: every text the agent wrote bounded like all far-side text
// on screen.
SystemInfoPayload shownReport(SystemInfoPayload report)
{
    // Pointers, so the loop edits the report's own lists; a braced list of the optionals
    // themselves would hold copies.
    for (auto* list :
        { &report.summary, &report.hardware, &report.network, &report.security, &report.devices })
        boundEntries(*list);
    if (report.findings) {
        for (SystemInfoFinding& finding : *report.findings) {
            finding.severity = boundedDisplayText(finding.severity, maximumCaptionCharacters);
            finding.title = boundedDisplayText(finding.title, maximumCaptionCharacters);
            finding.detail = boundedDisplayText(finding.detail, maximumValueCharacters);
        }
    }
    if (report.error)
        report.error = boundedDisplayText(*report.error, maximumValueCharacters);
    return report;
}

} // namespace

SystemInfoController::SystemInfoController(SessionContext session, QObject* parent)
    : QObject(parent)
    , m_session(session)
{
}

// Defined here because the header only forward-declares ClockTimer, and unique_ptr needs the
// complete type to destroy it.
SystemInfoController::~SystemInfoController() = default;

QVariant SystemInfoController::systemInfoValue() const
{
    return m_systemInfo ? recordVariant(*m_systemInfo) : QVariant();
}

void SystemInfoController::openSystemInfo()
{
    if (!m_session.isSupportActive())
        return;
    // The sheet opens even when the feature gate then stops the request; the last stored report,
    // if there is one, stays in place.
    setShowsSystemInfo(true);
    requestSystemInfo();
}

void SystemInfoController::closeSystemInfo()
{
    setShowsSystemInfo(false);
}

void SystemInfoController::requestSystemInfo()
{
    if (!m_session.featureGateOpen())
        return;
    m_systemInfoRequestId = newRequestId();
    setIsLoadingSystemInfo(true);
    m_session.showStatus(Localization::text(QStringLiteral("legacy.654b17169b15716c")));
    const QString code = m_session.sessionCode();
    const QString requestId = m_systemInfoRequestId;
    m_replyWait = m_session.clock().schedule(replyWaitSeconds, [this, requestId] {
        m_replyWait.reset();
        if (!m_isLoadingSystemInfo || requestId != m_systemInfoRequestId)
            return;
        diagLog(systemInfoTag, QStringLiteral("reply_timed_out request=") + requestId);
        // The id is left as it is, which is what lets a late reply still pass the check in
        // handleSystemInfoResponse.
        setIsLoadingSystemInfo(false);
        m_session.showStatus(Localization::text(QStringLiteral("system_info.response_timeout")));
    });
    startDetached<SystemInfoController>(
        this, [code, requestId](QPointer<SystemInfoController> self) -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                co_await self->m_session.connection().requestSystemInfo(code, requestId);
            } catch (...) {
                failure = std::current_exception();
            }
            // A send that succeeds changes nothing here: loading goes on until a report or the
            // time-out. The controller may have gone during the wait.
            if (!self || !failure)
                co_return;
            if (requestId == self->m_systemInfoRequestId) {
                self->m_replyWait.reset();
                self->setIsLoadingSystemInfo(false);
            }
            self->m_session.presentError(failure);
        });
}

void SystemInfoController::handleSystemInfoResponse(const std::optional<SystemInfoPayload>& info)
{
    if (!info)
        return;
    const bool automatic = info->isAutomatic.value_or(false);
    // After reset the stored id is empty, and without the isEmpty test a reply carrying an empty
    // id would match it.
    if (!automatic && (m_systemInfoRequestId.isEmpty() || info->requestId != m_systemInfoRequestId))
        return;
    setSystemInfo(shownReport(*info));
    // An automatic report ends a pending wait too, but the id is kept, so the requested reply can
    // still replace it.
    m_replyWait.reset();
    setIsLoadingSystemInfo(false);
    if (!automatic)
        m_session.showStatus(Localization::text(QStringLiteral("legacy.ece83d1313b7f59b")));
}

void SystemInfoController::reset()
{
    m_replyWait.reset();
    setShowsSystemInfo(false);
    setIsLoadingSystemInfo(false);
    setSystemInfo(std::nullopt);
    m_systemInfoRequestId.clear();
}

} // namespace parlor
