#include "model/ConnectionAlertPlayer.h"

#include "diagnostics/ViewerDiagnosticLog.h"

#include <QFile>
#include <QUrl>

namespace parlor
{

namespace
{

// The chime opens the audio module when it first plays, not when the model is made: the sign-in
// screen must not wait for the sound server's libraries. Without the module it stays silent, as
// without a sound.
class ModuleAlertSound final : public AlertSound
{
public:
    explicit ModuleAlertSound(QUrl source)
        : m_source(std::move(source))
    {
    }

    void rewindAndPlay() override
    {
        if (!m_opened) {
            m_opened = true;
            QString error;
            if (const AudioModule* audio = audioModule(&error))
                m_sound = audio->makeAlertSound(m_source);
            else
                diagLog(QStringLiteral("CONNECTION_ALERT"), QStringLiteral("no_audio error=") + error);
        }
        if (m_sound)
            m_sound->rewindAndPlay();
    }
    void stop() override
    {
        if (m_sound)
            m_sound->stop();
    }

private:
    QUrl m_source;
    bool m_opened = false;
    std::unique_ptr<AlertSound> m_sound;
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
    return std::make_unique<ModuleAlertSound>(QUrl(QStringLiteral("qrc") + path));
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
