#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace parlor
{

class ViewerModel;

namespace test
{
class AccountSheetTestSeam;
}

// The rules and actions of one presentation of the account sheet: registration
// (`passwordReset` false) or the password sheet (reset by e-mail code, or change with the current
// password). The sheet's window makes one when it opens and drops it when it closes. Every text
// is in the sheet's own `language`, which every request carries too.
//
// A request runs on as a task of the model: when it succeeds after the sheet closed, the sign-in
// form's viewer ID is still set, and nothing of this object is touched.
class ViewerAccountSheet : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY changed)
    Q_PROPERTY(bool passwordReset READ passwordReset WRITE setPasswordReset NOTIFY changed)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY changed)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(QString confirmPassword READ confirmPassword WRITE setConfirmPassword NOTIFY changed)
    Q_PROPERTY(QString currentPassword READ currentPassword WRITE setCurrentPassword NOTIFY changed)
    Q_PROPERTY(QString passwordMode READ passwordMode WRITE setPasswordMode NOTIFY changed)
    Q_PROPERTY(bool termsAccepted READ termsAccepted WRITE setTermsAccepted NOTIFY changed)
    Q_PROPERTY(bool privacyAccepted READ privacyAccepted WRITE setPrivacyAccepted NOTIFY changed)
    Q_PROPERTY(QString token READ token NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY changed)
    // What the form shows and allows, from the state above.
    Q_PROPERTY(bool changeMode READ changeMode NOTIFY changed)
    Q_PROPERTY(bool passwordSectionVisible READ passwordSectionVisible NOTIFY changed)
    Q_PROPERTY(bool passwordsMatch READ passwordsMatch NOTIFY changed)
    Q_PROPERTY(bool passwordLengthValid READ passwordLengthValid NOTIFY changed)
    Q_PROPERTY(bool emailEnabled READ emailEnabled NOTIFY changed)
    Q_PROPERTY(bool codeEnabled READ codeEnabled NOTIFY changed)
    Q_PROPERTY(bool sendCodeEnabled READ sendCodeEnabled NOTIFY changed)
    Q_PROPERTY(bool verifyEnabled READ verifyEnabled NOTIFY changed)
    Q_PROPERTY(bool submitEnabled READ submitEnabled NOTIFY changed)
    Q_PROPERTY(QString titleKey READ titleKey NOTIFY changed)
    Q_PROPERTY(QString subtitleKey READ subtitleKey NOTIFY changed)
    Q_PROPERTY(QString submitKey READ submitKey NOTIFY changed)
    // The hints under the password fields: a key and a tone ("valid", "neutral" or "invalid").
    Q_PROPERTY(QString lengthHintKey READ lengthHintKey NOTIFY changed)
    Q_PROPERTY(QString lengthHintTone READ lengthHintTone NOTIFY changed)
    Q_PROPERTY(QString matchHintKey READ matchHintKey NOTIFY changed)
    Q_PROPERTY(QString matchHintTone READ matchHintTone NOTIFY changed)
    Q_PROPERTY(int minimumHeight READ minimumHeight NOTIFY changed)
    Q_PROPERTY(QUrl termsURL READ termsURL NOTIFY changed)
    Q_PROPERTY(QUrl privacyURL READ privacyURL NOTIFY changed)

public:
    static constexpr int minimumPasswordCharacters = 8;
    static constexpr int maximumPasswordCharacters = 128;
    static constexpr int codeCharacters = 6;

    explicit ViewerAccountSheet(QObject* parent = nullptr);

    QObject* model() const;
    void setModel(QObject* model);
    bool passwordReset() const { return m_passwordReset; }
    void setPasswordReset(bool passwordReset);
    QString language() const { return m_language; }
    void setLanguage(const QString& language);
    QString email() const { return m_email; }
    void setEmail(const QString& email);
    QString code() const { return m_code; }
    void setCode(const QString& code);
    QString password() const { return m_password; }
    void setPassword(const QString& password);
    QString confirmPassword() const { return m_confirmPassword; }
    void setConfirmPassword(const QString& confirmPassword);
    QString currentPassword() const { return m_currentPassword; }
    void setCurrentPassword(const QString& currentPassword);
    QString passwordMode() const { return m_passwordMode; }
    // "reset" or "change"; any other word is no mode and changes nothing. A real switch empties
    // the token, the code, the three passwords and the status; the address stays.
    void setPasswordMode(const QString& mode);
    bool termsAccepted() const { return m_termsAccepted; }
    void setTermsAccepted(bool accepted);
    bool privacyAccepted() const { return m_privacyAccepted; }
    void setPrivacyAccepted(bool accepted);
    QString token() const { return m_token; }
    QString status() const { return m_status; }
    bool isBusy() const { return m_isBusy; }

    bool changeMode() const;
    bool passwordSectionVisible() const;
    bool passwordsMatch() const;
    bool passwordLengthValid() const;
    bool emailEnabled() const;
    bool codeEnabled() const;
    bool sendCodeEnabled() const;
    bool verifyEnabled() const;
    bool submitEnabled() const;
    QString titleKey() const;
    QString subtitleKey() const;
    QString submitKey() const;
    QString lengthHintKey() const;
    QString lengthHintTone() const;
    QString matchHintKey() const;
    QString matchHintTone() const;
    int minimumHeight() const;
    QUrl termsURL() const;
    QUrl privacyURL() const;

    // The text of a key in the sheet's language.
    Q_INVOKABLE QString text(const QString& key) const;

    // The three actions. Each runs while nothing else runs and the model is set; the status line
    // then shows the service's answer or the failure's text.
    Q_INVOKABLE void requestCode();
    Q_INVOKABLE void verifyCode();
    Q_INVOKABLE void completeAccount();

signals:
    void changed();
    // A completion succeeded: the sheet closes.
    void dismissRequested();

private:
    friend class test::AccountSheetTestSeam;

    template <typename T> void assign(T& member, const T& value);
    bool begin();
    void finish(const QString& status);

    QPointer<ViewerModel> m_model;
    bool m_passwordReset = false;
    QString m_language = QStringLiteral("ko");
    QString m_email;
    QString m_code;
    QString m_token;
    QString m_password;
    QString m_confirmPassword;
    QString m_currentPassword;
    QString m_passwordMode = QStringLiteral("reset");
    bool m_termsAccepted = false;
    bool m_privacyAccepted = false;
    QString m_status;
    bool m_isBusy = false;
};

} // namespace parlor
