#include "model/SignInController.h"

#include "connection/ViewerConnection.h"
#include "connection/ViewerError.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"
#include "model/Localization.h"
#include "model/ModelAlerts.h"
#include "model/StoredViewerCredentials.h"
#include "model/ViewerModelServices.h"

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

QString localized(const QString& key)
{
    return Localization::text(key);
}

} // namespace

SignInController::SignInController(SessionContext session, Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_hooks(std::move(hooks))
{
    for (auto changed : { &SignInController::isAuthenticatedChanged, &SignInController::viewerIDChanged,
             &SignInController::passwordChanged })
        connect(this, changed, this, &SignInController::canLoginChanged);
}

SignInController::~SignInController() = default;

bool SignInController::canLogin() const
{
    const auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype start = 0;
    qsizetype end = m_viewerID.size();
    while (start < end && isBlank(m_viewerID.at(start)))
        ++start;
    while (end > start && isBlank(m_viewerID.at(end - 1)))
        --end;
    return !m_hooks.isBusy() && !m_isAuthenticated && end > start && !m_password.isEmpty();
}

void SignInController::login()
{
    startDetached<SignInController>(
        this, [](QPointer<SignInController> self) -> QCoro::Task<void> { co_await self->loginTask(); });
}

QCoro::Task<void> SignInController::loginTask()
{
    if (!canLogin())
        co_return;
    ViewerDiagnosticLog::shared().markBeginning(ViewerDiagnosticLog::Beginning::signIn);
    m_hooks.setBusy(true);
    m_session.setStatusText(localized(QStringLiteral("legacy.c617d129fbba146e")));
    const QString id = trimBlanks(m_viewerID);
    const QString password = m_password;
    const QPointer<SignInController> self(this);

    std::optional<ViewerLoginResponse> response;
    std::exception_ptr failure;
    try {
        response
            = co_await guarded(self, m_session.connection().login(id, password, m_session.deviceID(), false));
    } catch (const std::exception&) {
        failure = std::current_exception();
    }

    if (failure) {
        const std::optional<std::optional<QString>> conflict = loginConflictDevice(failure);
        if (!conflict) {
            failLogin(failure);
            co_return;
        }
        QString deviceName = conflict->value_or(QString()).trimmed();
        if (deviceName.isEmpty())
            deviceName = localized(QStringLiteral("login.another_pc"));
        const bool replace = co_await guarded(self, confirmReplacingExistingLogin(deviceName));
        if (!replace) {
            m_session.setStatusText(localized(QStringLiteral("legacy.f0b7c0e288af69be")));
            diagLog(authTag, QStringLiteral("login_conflict existing_login_kept"));
            m_hooks.setBusy(false);
            co_return;
        }
        m_session.setStatusText(localized(QStringLiteral("legacy.2c3da22d1999e29e")));
        failure = nullptr;
        try {
            response = co_await guarded(
                self, m_session.connection().login(id, password, m_session.deviceID(), true));
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        if (failure) {
            // A second conflict is not asked about again: the user already chose to replace.
            failLogin(failure);
            co_return;
        }
    }

    setAccessToken(response->accessToken);
    completeLogin(id, password, response->accessPolicy);
    co_await guarded(self, m_hooks.connectToSession());
    m_hooks.setBusy(false);
}

void SignInController::failLogin(const std::exception_ptr& failure)
{
    const QString reason = userErrorText(failure);
    diagLog(authTag, QStringLiteral("failed error=") + reason);
    m_session.presentError(failure);
    // The alert goes once read; the form keeps the reason under it until something else is said.
    m_session.setStatusText(reason);
    m_hooks.setBusy(false);
}

void SignInController::completeLogin(QString id, QString password, std::optional<QString> accessPolicy)
{
    diagLog(authTag, QStringLiteral("viewer_authenticated"));
    ++m_credentialChanges;
    // Not awaited: the keyring may sit behind a prompt ("choose a password for the new keyring")
    // or not answer at all, and the server has already accepted the sign-in. The store keeps the
    // call order and logs its own failures; a dropped task still runs to its end.
    {
        QCoro::Task<void> dropped = m_rememberLogin ? m_session.services().credentials->save(id, password)
                                                    : m_session.services().credentials->remove();
    }
    setPassword(QString());
    setIsAuthenticated(true);
    m_session.setStatusText(localized(QStringLiteral("legacy.7e816a2f6a9d3a15")));
    m_hooks.applyMainWindowLayout();
    diagLog(authTag,
        QStringLiteral("login_policy accessPolicy=") + accessPolicy.value_or(QStringLiteral("<null>")));
}

QCoro::Task<bool> SignInController::confirmReplacingExistingLogin(QString deviceName)
{
    ModelAlert alert;
    alert.style = QStringLiteral("informational");
    alert.messageText = localized(QStringLiteral("legacy.c6330321f247c199"));
    alert.informativeText = Localization::format(
        Localization::text(QStringLiteral("login.replace_existing_prompt")), { deviceName });
    alert.buttons = { localized(QStringLiteral("legacy.ef72ef748b557b1d")),
        localized(QStringLiteral("legacy.7f788abb3f9b3d74")) };
    const ModelAlertAnswer answer = co_await m_session.alerts().present(std::move(alert));
    co_return answer.button == 1;
}

void SignInController::setRememberLogin(bool remember)
{
    if (m_rememberLogin != remember) {
        m_rememberLogin = remember;
        Q_EMIT rememberLoginChanged();
    }
    if (!m_rememberLogin)
        forgetStoredCredentials();
}

void SignInController::loadStoredCredentials()
{
    // Asked here rather than when the task starts, so that the read keeps its place in the
    // store's line ahead of every save or delete that follows. The form is usable meanwhile (an
    // unlock prompt of the keyring may take the user a while).
    const quint64 changesBefore = m_credentialChanges;
    auto loading = std::make_shared<QCoro::Task<std::optional<StoredViewerCredentials>>>(
        m_session.services().credentials->load());
    startDetached<SignInController>(
        this, [loading, changesBefore](QPointer<SignInController> self) -> QCoro::Task<void> {
            const std::optional<StoredViewerCredentials> stored = co_await std::move(*loading);
            if (!self || !stored)
                co_return;
            // What the user typed meanwhile stays. A record read before the model saved or
            // deleted the item is no longer what is stored (and switching "remember" off, which
            // deletes, must not be undone by filling the form and switching it back on).
            if (self->m_credentialChanges != changesBefore || !self->m_viewerID.isEmpty()
                || !self->m_password.isEmpty())
                co_return;
            self->setViewerID(stored->id);
            self->setPassword(stored->password);
            self->setRememberLogin(true);
            emit self->storedCredentialsFilled();
        });
}

void SignInController::forgetStoredCredentials()
{
    ++m_credentialChanges;
    // The delete has its place in line once called; the task only waits for it to end, and a
    // delete that outlives the model still runs to its end.
    auto removing = std::make_shared<QCoro::Task<void>>(m_session.services().credentials->remove());
    startDetached<SignInController>(
        this, [removing](QPointer<SignInController>) -> QCoro::Task<void> { co_await std::move(*removing); });
}

void SignInController::accountCompleted(const QString& email, const QString& message)
{
    setViewerID(email);
    // The sheet closes on its success: the login screen under it says what was done. Once signed
    // in (the request outlived its sheet) the status line speaks of the session instead.
    if (!m_isAuthenticated)
        m_session.setStatusText(message);
}

} // namespace parlor
