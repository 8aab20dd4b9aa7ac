#pragma once

#include "protocol/VoiceCallPayload.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace parlor
{

// The session's voice-call state as far as the session model drives it: the call steps that
// arrive in "voice_call" messages and the quiet end of a call at the end of a session. It keeps
// the state and the call id and reports through its four callbacks; capture and playback of the
// call's audio belong to the audio side, which is not part of this object.
class VoiceCallController final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString callId READ callId NOTIFY stateChanged)
    Q_PROPERTY(QString peerName READ peerName NOTIFY stateChanged)

public:
    struct Callbacks {
        std::function<QString(const QString& key)> text;
        std::function<bool()> available;
        std::function<void(const VoiceCallPayload&)> send;
        std::function<void(const QString&)> status;
    };

    explicit VoiceCallController(Callbacks callbacks, QObject* parent = nullptr);

    const QString& state() const { return m_state; }
    const QString& callId() const { return m_callId; }
    const QString& peerName() const { return m_peerName; }
    bool isMuted() const { return m_muted; }

    // One call step of the peer. With `askFirst` a request waits as "incoming" for the
    // technician's answer; without it the call goes to "starting" at once.
    void handleVoiceCallPayload(
        const VoiceCallPayload& payload, const std::optional<QString>& viewerName, bool askFirst);

    // Ends the current call; with `notifyPeer` the peer gets "end", else nothing is sent.
    void endCall(bool notifyPeer, const QString& statusKey);

Q_SIGNALS:
    void stateChanged();

private:
    void setState(const QString& state, const QString& callId, const QString& peerName);

    Callbacks m_callbacks;
    QString m_state = QStringLiteral("idle");
    QString m_callId;
    QString m_peerName;
    bool m_muted = false;
};

} // namespace parlor
