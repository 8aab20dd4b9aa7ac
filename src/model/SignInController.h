#pragma once

#include "model/ObservableProperty.h"
#include "model/SessionContext.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace parlor
{

namespace test
{
class SignInTestSeam;
}

// Sign-in and the account: the login form (ID, password, remember-me), the credentials kept in
// the keyring, the sign-in with its question about a sign-in held by another computer, the
// account sheets' flags, and what the login screen says after an account sheet completed. A
// sign-in holds for the life of the process; the connect that follows it is the model's.
class SignInController final : public QObject
{
    Q_OBJECT
    PARLOR_OBSERVABLE(QString, viewerID, setViewerID);
    PARLOR_OBSERVABLE(QString, password, setPassword);
    PARLOR_OBSERVABLE(bool, showsPassword, setShowsPassword) = false;
    Q_PROPERTY(bool rememberLogin READ rememberLogin WRITE setRememberLogin NOTIFY rememberLoginChanged)
    PARLOR_OBSERVABLE(bool, showsAccountRegistration, setShowsAccountRegistration) = false;
    PARLOR_OBSERVABLE(bool, showsPasswordReset, setShowsPasswordReset) = false;
    // Both set by a sign-in alone, which holds for the life of the process.
    PARLOR_STATE(QString, accessToken, setAccessToken);
    PARLOR_QML_STATE(bool, isAuthenticated, setIsAuthenticated) = false;
    Q_PROPERTY(bool canLogin READ canLogin NOTIFY canLoginChanged)

public:
    // What sign-in needs of the model beyond the session: its busy flag, which the connect and
    // the joins share, the main window's layout, and the connect that follows a sign-in.
    struct Hooks {
        std::function<bool()> isBusy;
        std::function<void(bool busy)> setBusy;
        std::function<void()> applyMainWindowLayout;
        std::function<QCoro::Task<void>()> connectToSession;
    };

    SignInController(SessionContext session, Hooks hooks, QObject* parent);
    ~SignInController() override;

    bool rememberLogin() const { return m_rememberLogin; }
    // Switching it off (also when it is off) deletes the stored credentials.
    void setRememberLogin(bool remember);
    bool canLogin() const;

    Q_INVOKABLE void login();
    QCoro::Task<void> loginTask();
    QCoro::Task<bool> confirmReplacingExistingLogin(QString deviceName);

    // Fills the form from the keyring, unless the user typed or the store changed meanwhile.
    void loadStoredCredentials();

    // An account sheet's completion succeeded (possibly after its sheet closed): the form shows
    // the account, and the login screen's status line the service's answer.
    void accountCompleted(const QString& email, const QString& message);

Q_SIGNALS:
    void rememberLoginChanged();
    void canLoginChanged();
    // The form was filled from the keyring (which may answer after the card is shown).
    void storedCredentialsFilled();

private:
    friend class test::SignInTestSeam;

    // Says why the sign-in failed (in the alert and the status line) and frees the form.
    void failLogin(const std::exception_ptr& failure);
    void completeLogin(QString id, QString password, std::optional<QString> accessPolicy);
    void forgetStoredCredentials();

    SessionContext m_session;
    Hooks m_hooks;
    bool m_rememberLogin = true;
    // Saves and deletes this controller has asked of the credential store: a read that was asked
    // before the latest of them may return a record that is no longer stored.
    quint64 m_credentialChanges = 0;
};

} // namespace parlor
