#pragma once

#include "model/ObservableProperty.h"
#include "model/SessionContext.h"
#include "protocol/SystemAudioQuality.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

namespace parlor
{

class SystemAudioPlayer;
struct ParlorMessage;

namespace test
{
class SystemAudioTestSeam;
}

// Listening to the remote computer's sound: the subscription with its quality, the playback of
// the frames that come while it is on, and the user's two settings (listen from the start of
// support, the quality). A playback that fails ends listening for the session and says why; the
// setting to listen by default stays the user's.
class SystemAudioController final : public QObject
{
    Q_OBJECT
    PARLOR_QML_STATE(bool, isSystemAudioEnabled, setIsSystemAudioEnabledValue) = false;
    Q_PROPERTY(bool listenSystemAudioByDefault READ listenSystemAudioByDefault WRITE
            setListenSystemAudioByDefault NOTIFY listenSystemAudioByDefaultChanged)
    Q_PROPERTY(QString systemAudioQuality READ systemAudioQualityRaw NOTIFY systemAudioQualityChanged)

public:
    // Where the two settings are kept for the next start.
    struct Settings {
        bool listenByDefault = false;
        SystemAudioQuality quality = SystemAudioQuality::automatic;
        std::function<void(bool listen)> storeListenByDefault;
        std::function<void(SystemAudioQuality quality)> storeQuality;
    };

    SystemAudioController(SessionContext session, Settings settings, QObject* parent);
    ~SystemAudioController() override;

    bool listenSystemAudioByDefault() const { return m_listenSystemAudioByDefault; }
    void setListenSystemAudioByDefault(bool listen);
    SystemAudioQuality systemAudioQuality() const { return m_systemAudioQuality; }
    QString systemAudioQualityRaw() const { return QString(raw(m_systemAudioQuality)); }
    SystemAudioPlayer* systemAudioPlayback() const { return m_systemAudioPlayback.get(); }

    // During support only: the choice becomes the default for the next support too.
    Q_INVOKABLE void setSystemAudioEnabled(bool enabled);
    // Support started (`resumed`: again, in the same session): listening follows the default,
    // unless a playback failure already ended it in this session.
    void startListeningWithSupport(bool resumed);
    void setSystemAudioQuality(SystemAudioQuality quality);
    Q_INVOKABLE void setSystemAudioQuality(const QString& rawQuality);
    // Tells the agent whether (and in which quality) to send the sound.
    void subscribeSystemAudio();
    // The session is going away: the agent is told to stop sending, listening ends.
    QCoro::Task<void> unsubscribeSystemAudio();
    // An "audio_frame" message, played while listening.
    void handleAudioFrame(const ParlorMessage& message);
    // The sound stops; whether listening is on stays as it is.
    void stopPlayback();
    // The end of a session: the sound stops and listening ends.
    void reset();

Q_SIGNALS:
    void listenSystemAudioByDefaultChanged();
    void systemAudioQualityChanged();

private:
    friend class test::SystemAudioTestSeam;

    void setSystemAudioQualityValue(SystemAudioQuality quality);
    // Says why playback failed, in the program's words, and remembers it for the session.
    void presentPlaybackFailure(const std::exception& error);

    SessionContext m_session;
    bool m_listenSystemAudioByDefault = false;
    SystemAudioQuality m_systemAudioQuality = SystemAudioQuality::automatic;
    std::function<void(bool)> m_storeListenByDefault;
    std::function<void(SystemAudioQuality)> m_storeQuality;
    std::unique_ptr<SystemAudioPlayer> m_systemAudioPlayback;
    // Playback failed in this session and the user was told.
    bool m_playbackFailedInSession = false;
};

} // namespace parlor
