/*
 * Runs the account sheet, which registers an account, resets a forgotten password or changes a
 * known one. Registration and reset go through three steps: request a code by email, verify it for
 * a token, then submit the new password with that token. A change skips the code and sends the
 * current password instead. Each request starts with `begin()`, which marks the sheet busy, and
 * ends with `finish()`, which stores the status and frees it again. The enabled flags, hints and
 * texts are computed from the fields on each read, so `changed` must follow a change to those
 * fields.
 */
#include "ui/ViewerAccountSheet.h"

#include "connection/AccountApi.h"
#include "connection/ViewerConnection.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"
#include "model/Localization.h"
#include "model/TextLimits.h"
#include "model/ViewerModel.h"

namespace parlor
{

namespace
{

// The service's public pages; the same host as the login screen's web site link.
const QString webHost = QStringLiteral("https://parlorvine.app");

QUrl servicePage(const QString& language, const QString& page)
{
    // Only English has pages of its own; every other language reads the pages at the root.
    return QUrl(webHost + (language == QLatin1StringView("en") ? QStringLiteral("/en/") : QStringLiteral("/"))
        + page);
}

} // namespace

ViewerAccountSheet::ViewerAccountSheet(QObject* parent)
    : QObject(parent)
{
}

// Writing the value a field already has emits nothing, so a text field bound both ways does not
// keep triggering itself.
template <typename T> void ViewerAccountSheet::assign(T& member, const T& value)
{
    if (member == value)
        return;
    member = value;
    emit changed();
}

QObject* ViewerAccountSheet::model() const
{
    return m_model.data();
}

void ViewerAccountSheet::setModel(QObject* model)
{
    // The cast gives null for an object of another type, so setting one detaches the current
    // model.
    auto* viewerModel = qobject_cast<ViewerModel*>(model);
    if (viewerModel == m_model)
        return;
    m_model = viewerModel;
    emit changed();
}

void ViewerAccountSheet::setPasswordReset(bool passwordReset)
{
    assign(m_passwordReset, passwordReset);
}
void ViewerAccountSheet::setLanguage(const QString& language)
{
    assign(m_language, language);
}
void ViewerAccountSheet::setEmail(const QString& email)
{
    assign(m_email, email);
}
void ViewerAccountSheet::setCode(const QString& code)
{
    assign(m_code, code);
}
void ViewerAccountSheet::setPassword(const QString& password)
{
    assign(m_password, password);
}
void ViewerAccountSheet::setConfirmPassword(const QString& confirmPassword)
{
    assign(m_confirmPassword, confirmPassword);
}
void ViewerAccountSheet::setCurrentPassword(const QString& currentPassword)
{
    assign(m_currentPassword, currentPassword);
}
void ViewerAccountSheet::setTermsAccepted(bool accepted)
{
    assign(m_termsAccepted, accepted);
}
void ViewerAccountSheet::setPrivacyAccepted(bool accepted)
{
    assign(m_privacyAccepted, accepted);
}

void ViewerAccountSheet::setPasswordMode(const QString& mode)
{
    if (mode != QLatin1StringView("reset") && mode != QLatin1StringView("change"))
        return;
    if (mode == m_passwordMode)
        return;
    m_passwordMode = mode;
    // Whatever belonged to the old mode goes, while the email stays. The members are cleared
    // directly, not through the setters, so that QML gets one `changed` after all are empty and
    // never sees a half-cleared sheet.
    m_token.clear();
    m_code.clear();
    m_password.clear();
    m_confirmPassword.clear();
    m_currentPassword.clear();
    m_status.clear();
    emit changed();
}

bool ViewerAccountSheet::changeMode() const
{
    // The mode counts only on the password sheet; a registration ignores it even when it is
    // "change".
    return m_passwordReset && m_passwordMode == QLatin1StringView("change");
}

bool ViewerAccountSheet::passwordSectionVisible() const
{
    return !m_token.isEmpty() || changeMode();
}

bool ViewerAccountSheet::passwordsMatch() const
{
    // Two empty fields are equal but do not count as a match.
    return !m_confirmPassword.isEmpty() && m_confirmPassword == m_password;
}

bool ViewerAccountSheet::passwordLengthValid() const
{
    // `QString::size()` would count UTF-16 units, two for many emoji, so the limits are checked
    // against `graphemeCount()` instead.
    const qsizetype characters = graphemeCount(m_password);
    return characters >= minimumPasswordCharacters && characters <= maximumPasswordCharacters;
}

bool ViewerAccountSheet::emailEnabled() const
{
    // Once a token is there the email is locked, because the token was issued for that address and
    // `completeAccount()` hands the address to the login screen. A password change uses no token,
    // so its email stays editable.
    return !m_isBusy && (changeMode() || m_token.isEmpty());
}

bool ViewerAccountSheet::codeEnabled() const
{
    return !m_isBusy && m_token.isEmpty();
}

bool ViewerAccountSheet::sendCodeEnabled() const
{
    return !m_isBusy && !m_email.isEmpty();
}

bool ViewerAccountSheet::verifyEnabled() const
{
    // A code is verified once: with a token in hand the button stays off until a change of mode
    // clears it.
    return !m_isBusy && !m_email.isEmpty() && graphemeCount(m_code) == codeCharacters && m_token.isEmpty();
}

bool ViewerAccountSheet::submitEnabled() const
{
    if (m_isBusy || !passwordLengthValid() || !passwordsMatch())
        return false;
    if (changeMode() && m_currentPassword.isEmpty())
        return false;
    // Only a registration needs both agreements.
    if (!m_passwordReset && (!m_termsAccepted || !m_privacyAccepted))
        return false;
    return true;
}

QString ViewerAccountSheet::titleKey() const
{
    return m_passwordReset ? QStringLiteral("legacy.f574b24009eac2af")
                           : QStringLiteral("legacy.c8d80b9e273bb935");
}

QString ViewerAccountSheet::subtitleKey() const
{
    if (changeMode())
        return QStringLiteral("legacy.6bff27f4362e2fa9");
    return m_token.isEmpty() ? QStringLiteral("legacy.60586618a833e987")
                             : QStringLiteral("legacy.671efc27c230f9d3");
}

QString ViewerAccountSheet::submitKey() const
{
    return m_passwordReset ? QStringLiteral("legacy.18b558ce654a924a")
                           : QStringLiteral("legacy.86479c7f4d0634de");
}

QString ViewerAccountSheet::lengthHintKey() const
{
    return passwordLengthValid() ? QStringLiteral("legacy.fc0a8fda7a6984b9")
                                 : QStringLiteral("legacy.73c9e448b75f0dc5");
}

QString ViewerAccountSheet::lengthHintTone() const
{
    if (passwordLengthValid())
        return QStringLiteral("valid");
    // A password not yet typed is no mistake, so its hint stays neutral.
    return m_password.isEmpty() ? QStringLiteral("neutral") : QStringLiteral("invalid");
}

QString ViewerAccountSheet::matchHintKey() const
{
    if (m_confirmPassword.isEmpty())
        return QStringLiteral("legacy.4eeb3efb8d92b87b");
    return passwordsMatch() ? QStringLiteral("legacy.1fc6ed6f066e4acb")
                            : QStringLiteral("legacy.33ce4417cb767d51");
}

QString ViewerAccountSheet::matchHintTone() const
{
    if (m_confirmPassword.isEmpty())
        return QStringLiteral("neutral");
    return passwordsMatch() ? QStringLiteral("valid") : QStringLiteral("invalid");
}

int ViewerAccountSheet::minimumHeight() const
{
    return passwordSectionVisible() ? 610 : 400;
}

QUrl ViewerAccountSheet::termsURL() const
{
    return servicePage(m_language, QStringLiteral("terms.html"));
}

QUrl ViewerAccountSheet::privacyURL() const
{
    return servicePage(m_language, QStringLiteral("privacy.html"));
}

QString ViewerAccountSheet::text(const QString& key) const
{
    return Localization::text(key, {}, m_language);
}

bool ViewerAccountSheet::begin()
{
    // Call this last in an action's check: it sets the busy flag, and the enabled flags are false
    // while that is set. A true result obliges the caller to reach `finish()`, or the sheet stays
    // busy.
    if (m_isBusy || !m_model)
        return false;
    m_isBusy = true;
    emit changed();
    return true;
}

void ViewerAccountSheet::finish(const QString& status)
{
    // Status and busy flag change before the one signal, so QML sees the result and the enabled
    // buttons together.
    m_status = status;
    m_isBusy = false;
    emit changed();
}

// Each action runs as a task of the model (which owns the connection), holding the sheet weakly:
// the sheet may close, and be destroyed, while the request runs.

void ViewerAccountSheet::requestCode()
{
    if (!sendCodeEnabled() || !begin())
        return;
    // The fields are captured by value: the request keeps what was entered at the click, even if
    // the sheet is edited or destroyed meanwhile. The QPointer turns null on destruction.
    startDetached<ViewerModel>(m_model.data(),
        [sheet = QPointer(this), email = m_email, reset = m_passwordReset, language = m_language](
            QPointer<ViewerModel> model) -> QCoro::Task<void> {
            QString status;
            try {
                QCoro::Task<QString> request
                    = model->connection().accounts().requestCode(email, reset, language);
                status = co_await guarded(model, std::move(request));
            } catch (const std::exception& error) {
                // A failure becomes the status text, so both outcomes reach `finish()` below.
                status = userErrorText(error);
            }
            if (sheet)
                sheet->finish(status);
        });
}

void ViewerAccountSheet::verifyCode()
{
    if (!verifyEnabled() || !begin())
        return;
    startDetached<ViewerModel>(m_model.data(),
        [sheet = QPointer(this), email = m_email, code = m_code, reset = m_passwordReset,
            language = m_language](QPointer<ViewerModel> model) -> QCoro::Task<void> {
            QString status;
            // Stays empty when the request throws, so a failed verification leaves the sheet's
            // token as it was.
            std::optional<QString> token;
            try {
                QCoro::Task<ViewerEnrollmentTokenResponse> request
                    = model->connection().accounts().verifyCode(email, code, reset, language);
                const ViewerEnrollmentTokenResponse answer = co_await guarded(model, std::move(request));
                token = answer.token;
                status = Localization::text(QStringLiteral("legacy.68e149d102db4d8e"), {}, language);
            } catch (const std::exception& error) {
                status = userErrorText(error);
            }
            if (!sheet)
                co_return;
            // Stored before `finish()`, whose `changed` is what makes QML show the password
            // section.
            if (token)
                sheet->m_token = *token;
            sheet->finish(status);
        });
}

void ViewerAccountSheet::completeAccount()
{
    if (!submitEnabled() || !begin())
        return;
    // `change` is fixed here with the other inputs, so the kind of request does not depend on the
    // mode at a later moment.
    startDetached<ViewerModel>(m_model.data(),
        [sheet = QPointer(this), reset = m_passwordReset, change = changeMode(), email = m_email,
            token = m_token, password = m_password, current = m_currentPassword, terms = m_termsAccepted,
            privacy = m_privacyAccepted,
            language = m_language](QPointer<ViewerModel> model) -> QCoro::Task<void> {
            QString status;
            bool succeeded = false;
            try {
                AccountApi& accounts = model->connection().accounts();
                // Registration is tested first; of the two password requests, a change proves
                // itself with the email and current password, a reset with the token.
                QCoro::Task<QString> request = !reset
                    ? accounts.completeRegistration(token, password, terms, privacy, language)
                    : change ? accounts.changePassword(email, current, password, language)
                             : accounts.completePasswordReset(token, password, language);
                status = co_await guarded(model, std::move(request));
                // Reached only when the await did not throw, so an error never reports a completed
                // account to the login screen.
                succeeded = true;
            } catch (const std::exception& error) {
                status = userErrorText(error);
            }
            if (succeeded) {
                // The login screen shows the account, and what was done; the password is typed
                // there again.
                model->signIn()->accountCompleted(email, status);
                if (sheet)
                    emit sheet->dismissRequested();
            }
            // Tested again because a handler of `dismissRequested` may have destroyed the sheet
            // during the emit.
            if (sheet)
                sheet->finish(status);
        });
}

} // namespace parlor
