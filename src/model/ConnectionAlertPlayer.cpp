#include "model/ConnectionAlertPlayer.h"

#include "diagnostics/ViewerDiagnosticLog.h"

#include <QFile>
#include <QSoundEffect>
#include <QUrl>

namespace parlor
{

namespace
{

class SoundEffectAlert final : public AlertSound
{
public:
    explicit SoundEffectAlert(const QUrl& source) { m_effect.setSource(source); }

    void rewindAndPlay() override
    {
        // QSoundEffect starts from the beginning on every play(); stopping first makes a repeat
        // that overlaps a still-running chime start over instead of being dropped.
        m_effect.stop();
        m_effect.play();
    }
    void stop() override { m_effect.stop(); }

private:
    QSoundEffect m_effect;
};

} // namespace

ConnectionAlertPlayer::ConnectionAlertPlayer(
    Clock& clock, std::unique_ptr<AlertSound> sound, std::function<bool()> isApplicationActive)
    : m_clock(clock)
    , m_sound(std::move(sound))
    , m_isApplicationActive(std::move(isApplicationActive))
{
}

std::unique_ptr<AlertSound> ConnectionAlertPlayer::loadBundledSound()
{
    const QString path = QString::fromLatin1(resourcePath);
    if (!QFile::exists(path)) {
        diagLog(QStringLiteral("CONNECTION_ALERT"), QStringLiteral("resource_missing"));
        return nullptr;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0) {
        diagLog(QStringLiteral("CONNECTION_ALERT"),
            QStringLiteral("initialize_failed error=") + file.errorString());
        return nullptr;
    }
    return std::make_unique<SoundEffectAlert>(QUrl(QStringLiteral("qrc") + path));
}

void ConnectionAlertPlayer::startConnectionChime()
{
    stopConnectionChime();
    if (m_sound)
        m_sound->rewindAndPlay();
    if (m_isApplicationActive && !m_isApplicationActive())
        scheduleRepeat();
}

void ConnectionAlertPlayer::scheduleRepeat()
{
    m_repeat = m_clock.schedule(repeatIntervalSeconds, [this] {
        if (m_isApplicationActive && m_isApplicationActive()) {
            m_repeat.reset();
            return;
        }
        if (m_sound)
            m_sound->rewindAndPlay();
        scheduleRepeat(); // replaces the handle of the call that is running now, which is allowed
    });
}

void ConnectionAlertPlayer::stopConnectionChime()
{
    m_repeat.reset();
    if (m_sound)
        m_sound->stop();
}

} // namespace parlor
