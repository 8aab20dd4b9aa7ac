#include "model/ViewerModel.h"

#include "connection/ViewerConnection.h"
#include "connection/ViewerError.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"
#include "model/StoredViewerCredentials.h"

namespace parlor
{

namespace
{

const QString authTag = QStringLiteral("AUTH");

// Only spaces and tabs: the ID field is one line, and the server knows IDs without them.
QString trimBlanks(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text.at(start) == u' ' || text.at(start) == u'\t'))
        ++start;
    while (end > start && (text.at(end - 1) == u' ' || text.at(end - 1) == u'\t'))
        --end;
    return text.mid(start, end - start);
}

// The device name of a sign-in conflict; nothing when the error is another one.
std::optional<std::optional<QString>> loginConflictDevice(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ViewerError& viewerError) {
        if (viewerError.kind() == ViewerError::Kind::loginConflict)
            return viewerError.deviceName();
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

void ViewerModel::login()
{
    startDetached<ViewerModel>(
        this, [](QPointer<ViewerModel> self) -> QCoro::Task<void> { co_await self->loginTask(); });
}

QCoro::Task<void> ViewerModel::loginTask()
{
    if (!canLogin())
        co_return;
    setIsBusy(true);
    m_session->setStatusText(localized(QStringLiteral("legacy.c617d129fbba146e")));
    const QString id = trimBlanks(m_viewerID);
    const QString password = m_password;
    const QPointer<ViewerModel> self(this);

    std::optional<ViewerLoginResponse> response;
    std::exception_ptr failure;
    try {
        response = co_await guarded(self, m_connection->login(id, password, m_deviceID, false));
    } catch (const std::exception&) {
        failure = std::current_exception();
    }

    if (failure) {
        const std::optional<std::optional<QString>> conflict = loginConflictDevice(failure);
        if (!conflict) {
            diagLog(authTag, QStringLiteral("failed error=") + userErrorText(failure));
            m_alerts->presentError(failure);
            setIsBusy(false);
            co_return;
        }
        QString deviceName = conflict->value_or(QString()).trimmed();
        if (deviceName.isEmpty())
            deviceName = localized(QStringLiteral("login.another_pc"));
        const bool replace = co_await guarded(self, confirmReplacingExistingLogin(deviceName));
        if (!replace) {
            m_session->setStatusText(localized(QStringLiteral("legacy.f0b7c0e288af69be")));
            diagLog(authTag, QStringLiteral("login_conflict existing_login_kept"));
            setIsBusy(false);
            co_return;
        }
        m_session->setStatusText(localized(QStringLiteral("legacy.2c3da22d1999e29e")));
        failure = nullptr;
        try {
            response = co_await guarded(self, m_connection->login(id, password, m_deviceID, true));
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        if (failure) {
            // A second conflict is not asked about again: the user already chose to replace.
            diagLog(authTag, QStringLiteral("failed error=") + userErrorText(failure));
            m_alerts->presentError(failure);
            setIsBusy(false);
            co_return;
        }
    }

    setAccessToken(response->accessToken);
    completeLogin(id, password, response->accessPolicy);
    co_await guarded(self, connectToSessionTask(false));
    setIsBusy(false);
}

void ViewerModel::completeLogin(QString id, QString password, std::optional<QString> accessPolicy)
{
    diagLog(authTag, QStringLiteral("viewer_authenticated"));
    ++m_credentialChanges;
    // Not awaited: the keyring may sit behind a prompt ("choose a password for the new keyring")
    // or not answer at all, and the server has already accepted the sign-in. The store keeps the
    // call order and logs its own failures; a dropped task still runs to its end.
    {
        QCoro::Task<void> dropped
            = m_rememberLogin ? m_services.credentials->save(id, password) : m_services.credentials->remove();
    }
    setPassword(QString());
    setIsAuthenticated(true);
    m_session->setStatusText(localized(QStringLiteral("legacy.7e816a2f6a9d3a15")));
    m_windowLayout->applyMainWindowLayout();
    diagLog(authTag,
        QStringLiteral("login_policy accessPolicy=") + accessPolicy.value_or(QStringLiteral("<null>")));
}

QCoro::Task<bool> ViewerModel::confirmReplacingExistingLogin(QString deviceName)
{
    ModelAlert alert;
    alert.style = QStringLiteral("informational");
    alert.messageText = localized(QStringLiteral("legacy.c6330321f247c199"));
    alert.informativeText = localizedFormat(QStringLiteral("login.replace_existing_prompt"), { deviceName });
    alert.buttons = { localized(QStringLiteral("legacy.ef72ef748b557b1d")),
        localized(QStringLiteral("legacy.7f788abb3f9b3d74")) };
    co_return co_await presentModalAlert(std::move(alert));
}

} // namespace parlor
