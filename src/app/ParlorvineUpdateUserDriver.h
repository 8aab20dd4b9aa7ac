#pragma once

// Qt first: moc's preprocessor reads <coroutine> (through core/Clock.h) only after Qt's
// compiler settings.
#include <QObject>
#include <QString>

#include "core/Clock.h"
#include "platform/UpdateUserDriver.h"

#include <functional>
#include <memory>

namespace parlor
{

// The update's face: the update-found alert that installs by itself after a ten-second
// countdown, the small progress panel of download, extraction and installation, and the
// failure alert. QML shows what its properties say and calls its invokables; the updater calls
// the UpdateUserDriver side. Main thread only; the countdown runs on `clock`.
class ParlorvineUpdateUserDriver : public QObject, public UpdateUserDriver
{
    Q_OBJECT
    Q_PROPERTY(bool confirmationVisible READ confirmationVisible NOTIFY changed)
    Q_PROPERTY(QString confirmationButtonText READ confirmationButtonText NOTIFY changed)
    Q_PROPERTY(bool progressVisible READ progressVisible NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY changed)
    Q_PROPERTY(QString detailText READ detailText NOTIFY changed)
    Q_PROPERTY(double progressValue READ progressValue NOTIFY changed)
    Q_PROPERTY(bool progressIndeterminate READ progressIndeterminate NOTIFY changed)
    Q_PROPERTY(bool cancelEnabled READ cancelEnabled NOTIFY changed)
    Q_PROPERTY(bool failureVisible READ failureVisible NOTIFY changed)

public:
    static constexpr int countdownSeconds = 10;

    ParlorvineUpdateUserDriver(
        std::function<QString(const QString& key)> localize, Clock& clock, QObject* parent = nullptr);
    ~ParlorvineUpdateUserDriver() override;

    bool confirmationVisible() const { return static_cast<bool>(m_confirmationReply); }
    QString confirmationButtonText() const;
    bool progressVisible() const { return m_progressVisible; }
    QString statusText() const { return m_statusText; }
    QString sizeText() const { return m_sizeText; }
    QString detailText() const { return m_detailText; }
    double progressValue() const { return m_progressValue; }
    bool progressIndeterminate() const { return m_progressIndeterminate; }
    bool cancelEnabled() const { return m_cancelEnabled; }
    bool failureVisible() const { return static_cast<bool>(m_failureAcknowledgement); }
    bool updateWasPresented() const { return m_updateWasPresented; }

    // The alert's buttons and the panel's cancel button.
    Q_INVOKABLE void installNow();
    Q_INVOKABLE void later();
    Q_INVOKABLE void cancelDownloadPressed();
    Q_INVOKABLE void acknowledgeFailure();

    void showUpdateFound(const UpdateItem& item, std::function<void(UpdateChoice)> reply) override;
    void showUpdateNotFound(std::function<void()> acknowledgement) override;
    void showUpdaterError(const QString& error, std::function<void()> acknowledgement) override;
    void showDownloadInitiated(std::function<void()> cancellation) override;
    void showDownloadDidReceiveExpectedContentLength(quint64 length) override;
    void showDownloadDidReceiveDataOfLength(quint64 length) override;
    void showDownloadDidStartExtractingUpdate() override;
    void showExtractionReceivedProgress(double progress) override;
    void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) override;
    void showInstallingUpdate(bool applicationTerminated) override;
    void showUpdateInstalledAndRelaunched(bool relaunched, std::function<void()> acknowledgement) override;
    void dismissUpdateInstallation() override;
    void showUpdateInFocus() override;

signals:
    void changed();
    // The panel comes to the front (showUpdateInFocus, and when it opens).
    void raiseProgressRequested();

private:
    void updateConfirmationCountdown();
    void endConfirmation(UpdateChoice choice);
    void refreshDownloadProgress();
    void stopDownloadControls(const QString& statusKey);

    std::function<QString(const QString&)> m_localize;
    Clock& m_clock;
    std::unique_ptr<ClockTimer> m_confirmationTimer;
    std::function<void(UpdateChoice)> m_confirmationReply;
    int m_confirmationRemaining = 0;
    bool m_progressVisible = false;
    QString m_statusText;
    QString m_sizeText;
    QString m_detailText;
    double m_progressValue = 0;
    bool m_progressIndeterminate = true;
    bool m_cancelEnabled = false;
    std::function<void()> m_cancelDownload;
    std::function<void()> m_failureAcknowledgement;
    quint64 m_expectedBytes = 0;
    quint64 m_receivedBytes = 0;
    double m_downloadStartedAt = 0;
    bool m_updateWasPresented = false;
};

} // namespace parlor
