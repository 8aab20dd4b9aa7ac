/*
 * Turns the updater's callbacks into the state that a panel shows, and the user's presses into the
 * replies the updater waits for. A found update starts a countdown that ends in one choice; a
 * download then fills the progress fields, and extraction and installation reuse them. Stored
 * callbacks are moved out before they are called, so each is answered at most once. State changes
 * are announced through `changed`.
 */
#include "ParlorvineUpdateUserDriver.h"

#include "model/Localization.h"

#include <QLocale>

namespace parlor
{

namespace
{

// The byte counts of the panel, in decimal units as file sizes are shown ("2.5 MB").
QString byteCount(quint64 bytes)
{
    return QLocale().formattedDataSize(qint64(bytes), 1, QLocale::DataSizeSIFormat);
}

} // namespace

ParlorvineUpdateUserDriver::ParlorvineUpdateUserDriver(
    std::function<QString(const QString& key)> localize, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_localize(std::move(localize))
    , m_clock(clock)
{
}

ParlorvineUpdateUserDriver::~ParlorvineUpdateUserDriver() = default;

QString ParlorvineUpdateUserDriver::confirmationButtonText() const
{
    return Localization::format(
        m_localize(QStringLiteral("update.countdown_button")), { m_confirmationRemaining });
}

void ParlorvineUpdateUserDriver::showUpdateFound(
    const UpdateItem& item, std::function<void(UpdateChoice)> reply)
{
    // Answered without a prompt and without setting m_updateWasPresented, so an error that follows
    // stays silent too.
    if (item.informationOnly) {
        reply(UpdateChoice::Dismiss);
        return;
    }
    m_updateWasPresented = true;
    m_confirmationRemaining = countdownSeconds;
    m_confirmationReply = std::move(reply);
    m_confirmationTimer = m_clock.schedule(1.0, [this] { updateConfirmationCountdown(); });
    emit changed();
}

void ParlorvineUpdateUserDriver::updateConfirmationCountdown()
{
    // Each tick schedules the next one. Starting from 3, the ticks leave 2, 1 and 0, and the third
    // one installs without any press.
    m_confirmationRemaining -= 1;
    if (m_confirmationRemaining < 1) {
        endConfirmation(UpdateChoice::Install);
        return;
    }
    m_confirmationTimer = m_clock.schedule(1.0, [this] { updateConfirmationCountdown(); });
    emit changed();
}

void ParlorvineUpdateUserDriver::endConfirmation(UpdateChoice choice)
{
    m_confirmationTimer.reset();
    // The reply is taken out first, so a press after the countdown ended, or a second press, finds
    // nothing to answer.
    if (auto reply = std::exchange(m_confirmationReply, {})) {
        emit changed();
        reply(choice);
    }
}

void ParlorvineUpdateUserDriver::installNow()
{
    endConfirmation(UpdateChoice::Install);
}

void ParlorvineUpdateUserDriver::later()
{
    endConfirmation(UpdateChoice::Dismiss);
}

void ParlorvineUpdateUserDriver::showUpdateNotFound(std::function<void()> acknowledgement)
{
    acknowledgement();
}

void ParlorvineUpdateUserDriver::showUpdaterError(const QString& error, std::function<void()> acknowledgement)
{
    Q_UNUSED(error); // the log has it; the user gets the plain text of "update.failed"
    if (!m_updateWasPresented) {
        acknowledgement();
        return;
    }
    // A failure still on show is acknowledged when a new one replaces it; otherwise its callback
    // would be lost and never called.
    if (auto previous = std::exchange(m_failureAcknowledgement, std::move(acknowledgement)))
        previous();
    emit changed();
}

void ParlorvineUpdateUserDriver::acknowledgeFailure()
{
    if (auto acknowledgement = std::exchange(m_failureAcknowledgement, {})) {
        emit changed();
        acknowledgement();
    }
}

void ParlorvineUpdateUserDriver::showDownloadInitiated(std::function<void()> cancellation)
{
    m_cancelDownload = std::move(cancellation);
    // 0 stands for a length not known yet, which keeps the bar indeterminate and the size text as
    // set below.
    m_expectedBytes = 0;
    m_receivedBytes = 0;
    m_downloadStartedAt = m_clock.uptimeSeconds();
    m_statusText = m_localize(QStringLiteral("update.downloading"));
    m_sizeText = m_localize(QStringLiteral("update.checking_size"));
    m_detailText = m_localize(QStringLiteral("update.preparing"));
    m_progressValue = 0;
    m_progressIndeterminate = true;
    m_cancelEnabled = true;
    m_progressVisible = true;
    emit changed();
    emit raiseProgressRequested();
}

void ParlorvineUpdateUserDriver::showDownloadDidReceiveExpectedContentLength(quint64 length)
{
    m_expectedBytes = length;
    refreshDownloadProgress();
}

void ParlorvineUpdateUserDriver::showDownloadDidReceiveDataOfLength(quint64 length)
{
    m_receivedBytes += length;
    refreshDownloadProgress();
}

// With 2,500,000 of 10,000,000 bytes after 5 seconds, the speed is 500,000 bytes a second and the
// bar stands at 25. The floor of 0.1 seconds avoids a division by zero right after the start, and
// the caps at 100 cover more data than announced. Data arriving once the panel is hidden is
// counted but not shown.
void ParlorvineUpdateUserDriver::refreshDownloadProgress()
{
    if (!m_progressVisible)
        return;
    const double elapsed = std::max(m_clock.uptimeSeconds() - m_downloadStartedAt, 0.1);
    const auto speed = quint64(double(m_receivedBytes) / elapsed);
    if (m_expectedBytes != 0) {
        m_progressIndeterminate = false;
        m_progressValue = std::min(double(m_receivedBytes) * 100.0 / double(m_expectedBytes), 100.0);
        m_sizeText = byteCount(m_receivedBytes) + QStringLiteral(" / ") + byteCount(m_expectedBytes);
        const quint64 percent = std::min<quint64>(m_receivedBytes * 100 / m_expectedBytes, 100);
        m_detailText
            = byteCount(speed) + QStringLiteral("/s (") + QString::number(percent) + QStringLiteral("%)");
    } else {
        m_detailText = byteCount(speed) + QStringLiteral("/s");
    }
    emit changed();
}

// Past the download there is nothing left to cancel, so the callback is dropped with the button.
// Callers emit `changed` themselves, after their own updates.
void ParlorvineUpdateUserDriver::stopDownloadControls(const QString& statusKey)
{
    m_statusText = m_localize(statusKey);
    m_cancelEnabled = false;
    m_cancelDownload = {};
}

void ParlorvineUpdateUserDriver::showDownloadDidStartExtractingUpdate()
{
    stopDownloadControls(QStringLiteral("update.extracting"));
    m_progressIndeterminate = true;
    m_sizeText.clear();
    m_detailText.clear();
    emit changed();
}

void ParlorvineUpdateUserDriver::showExtractionReceivedProgress(double progress)
{
    m_progressIndeterminate = false;
    m_progressValue = std::clamp(progress, 0.0, 1.0) * 100.0;
    emit changed();
}

void ParlorvineUpdateUserDriver::showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply)
{
    stopDownloadControls(QStringLiteral("update.restarting"));
    emit changed();
    // No second question: the choice was made when the countdown ended or was cut short.
    reply(UpdateChoice::Install);
}

void ParlorvineUpdateUserDriver::showInstallingUpdate(bool applicationTerminated)
{
    Q_UNUSED(applicationTerminated);
    stopDownloadControls(QStringLiteral("update.installing"));
    emit changed();
}

void ParlorvineUpdateUserDriver::showUpdateInstalledAndRelaunched(
    bool relaunched, std::function<void()> acknowledgement)
{
    Q_UNUSED(relaunched);
    acknowledgement();
}

void ParlorvineUpdateUserDriver::cancelDownloadPressed()
{
    m_cancelEnabled = false;
    m_statusText = m_localize(QStringLiteral("update.cancelling"));
    // Moved out before the call, so a second press, or a dismissal that the cancelling sets off,
    // finds no callback left.
    if (auto cancel = std::exchange(m_cancelDownload, {}))
        cancel();
    m_progressVisible = false;
    emit changed();
}

// Resets the driver for the next check: the countdown can no longer install, and errors stay
// silent until another update is presented. A failure on show is left alone and still waits for
// acknowledgeFailure.
void ParlorvineUpdateUserDriver::dismissUpdateInstallation()
{
    m_confirmationTimer.reset();
    m_progressVisible = false;
    m_cancelDownload = {};
    m_updateWasPresented = false;
    emit changed();
}

void ParlorvineUpdateUserDriver::showUpdateInFocus()
{
    emit raiseProgressRequested();
}

} // namespace parlor
