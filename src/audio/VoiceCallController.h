#pragma once

#include "audio/CallAudio.h"
#include "protocol/VoiceCallPayload.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace parlor
{

class Clock;
class ClockTimer;

// One voice call at a time between the technician and the person at the remote computer: the
// call's state machine over the "voice_call" messages, its audio, and its watchdog (every 2 s a
// "ping" while active; over 12 s without a message of the other side ends an active call, 30 s
// without becoming active ends any call). Main thread only.
//
// The call panel is a view of this object: it exists while `state` is not "idle", shows `state`
// and `muted`, and calls `acceptCall`, `toggleMute`, `endCall` and `windowShouldClose`; the
// toolbar's end command opens the confirmation that `confirmingEnd` stands for.
class VoiceCallController final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString callId READ callId NOTIFY stateChanged)
    Q_PROPERTY(QString peerName READ peerName NOTIFY stateChanged)
    Q_PROPERTY(bool muted READ isMuted NOTIFY mutedChanged)
    Q_PROPERTY(bool confirmingEnd READ isConfirmingEnd NOTIFY confirmingEndChanged)

public:
    struct Callbacks {
        std::function<QString(const QString& key)> text;
        std::function<bool()> available;
        std::function<void(const VoiceCallPayload&)> send;
        std::function<void(const QString&)> status;
    };

    static constexpr double watchdogInterval = 2.0;
    static constexpr double silenceLimit = 12.0;
    static constexpr double activationLimit = 30.0;
    static constexpr int closedCallLimit = 32;
    static constexpr qsizetype minimumCallIdLength = 16;
    static constexpr qsizetype maximumCallIdLength = 64;

    // On the system clock, with the default microphone and output.
    explicit VoiceCallController(Callbacks callbacks, QObject* parent = nullptr);
    // `clock` runs the watchdog and must outlive this object; `makeAudio` starts each call's
    // audio (the default devices when null).
    VoiceCallController(
        Callbacks callbacks, Clock& clock, CallAudioFactory makeAudio, QObject* parent = nullptr);
    ~VoiceCallController() override;

    const QString& state() const { return m_state; }
    const QString& callId() const { return m_id; }
    // The remote side's name as the screen may show it.
    const QString& peerName() const { return m_peerName; }
    bool isMuted() const { return m_muted; }
    bool isCaller() const { return m_caller; }
    bool isConfirmingEnd() const { return m_confirmingEnd; }
    const QStringList& closedCallIds() const { return m_closed; }
    bool hasAudio() const { return bool(m_audio); }

    // The toolbar's commands.
    Q_INVOKABLE void startCall();
    Q_INVOKABLE void confirmEndCall();
    // The answer to the confirmation that `confirmEndCall` opened.
    Q_INVOKABLE void answerEndConfirmation(bool end);

    // One call step of the peer. With `askFirst` (as the session passes it) a request waits as
    // "incoming" for the technician's answer; without it the call is accepted at once.
    void handleVoiceCallPayload(
        const VoiceCallPayload& payload, const std::optional<QString>& viewerName, bool askFirst);

    // Ends the current call; with `notifyPeer` the peer gets "end" ("decline" while incoming).
    // Shows the status text of `statusKey`; without a current call it does nothing.
    Q_INVOKABLE void endCall(bool notifyPeer, const QString& statusKey);

    // The panel's buttons and close box.
    Q_INVOKABLE void acceptCall();
    Q_INVOKABLE void toggleMute();
    // Ends the call; the answer is always false: ending has already closed the panel.
    Q_INVOKABLE bool windowShouldClose();
    Q_INVOKABLE QString text(const QString& key) const;

Q_SIGNALS:
    void stateChanged();
    void mutedChanged();
    void confirmingEndChanged();
    // The open panel should come to the front and take the keyboard.
    void raiseRequested();

private:
    bool available() const;
    void send(VoiceCallPayload payload);
    void setState(const QString& state);
    void setMuted(bool muted);
    void setConfirmingEnd(bool confirming);
    void presentCall(
        const QString& id, const std::optional<QString>& peer, bool caller, const QString& state);
    void prepareAudio();
    void audioReady(std::unique_ptr<CallAudio> audio);
    void becomeActive();
    // The engine drops what it captures while the call is not active or is muted.
    void holdCapture();
    void watchdogTick();
    void sendCapturedFrame(const VoiceFramePayload& frame, const QString& callId);
    void handleAudioFailure(const QString& callId);
    void rememberClosedCall(const QString& callId);
    void releaseAudio();

    Callbacks m_callbacks;
    Clock& m_clock;
    CallAudioFactory m_makeAudio;
    QString m_state = QStringLiteral("idle");
    bool m_muted = false;
    QString m_id;
    // The remote side's name as its messages carry it (to tell its messages from others') and
    // as shown.
    std::optional<QString> m_peer;
    QString m_peerName;
    bool m_caller = false;
    // The remote side has heard of the current call: it called, or the request went out.
    bool m_peerKnowsCall = false;
    QStringList m_closed;
    std::unique_ptr<CallAudio> m_audio;
    std::unique_ptr<ClockTimer> m_timer;
    // Raised whenever a preparation is cancelled: a preparation that finds another number when
    // its audio arrives gives the audio up.
    quint64 m_preparation = 0;
    bool m_preparing = false;
    double m_lastPeer = 0;
    double m_started = 0;
    bool m_confirmingEnd = false;
    QString m_confirmingId;
};

} // namespace parlor
