/*
 * Moves a voice call between idle, incoming, starting and active, driven by the peer's messages
 * and by endCall. State changes run through setState, which emits one stateChanged for the state,
 * call id and peer name together, and none when all three stay the same.
 */
#include "model/VoiceCallController.h"

namespace parlor
{

VoiceCallController::VoiceCallController(Callbacks callbacks, QObject* parent)
    : QObject(parent)
    , m_callbacks(std::move(callbacks))
{
}

void VoiceCallController::setState(const QString& state, const QString& callId, const QString& peerName)
{
    if (m_state == state && m_callId == callId && m_peerName == peerName)
        return;
    m_state = state;
    m_callId = callId;
    m_peerName = peerName;
    Q_EMIT stateChanged();
}

void VoiceCallController::handleVoiceCallPayload(
    const VoiceCallPayload& payload, const std::optional<QString>& viewerName, bool askFirst)
{
    const QString& action = payload.action;
    if (action == u"request") {
        // A request that repeats the current call's id is not busy; one with a different id is
        // declined while a call is under way.
        const bool busy = m_state != u"idle" && payload.callId != m_callId;
        const bool unavailable = m_callbacks.available && !m_callbacks.available();
        if (busy || unavailable) {
            if (m_callbacks.send)
                m_callbacks.send(VoiceCallPayload {
                    payload.callId, QStringLiteral("decline"), QStringLiteral("busy"), {} });
            return;
        }
        setState(askFirst ? QStringLiteral("incoming") : QStringLiteral("starting"), payload.callId,
            viewerName.value_or(QString()));
        return;
    }
    // Drops late steps of another call. The idle test is needed too: m_callId is empty then, and a
    // message with an empty id would match it.
    if (payload.callId != m_callId || m_state == u"idle")
        return;
    if (action == u"ready" || action == u"accept") {
        setState(QStringLiteral("active"), m_callId, m_peerName);
    } else if (action == u"decline" || action == u"end") {
        setState(QStringLiteral("idle"), {}, {});
        if (m_callbacks.status && m_callbacks.text)
            m_callbacks.status(m_callbacks.text(QStringLiteral("Call_Ended")));
    }
}

void VoiceCallController::endCall(bool notifyPeer, const QString& statusKey)
{
    // Sent before setState, which clears the m_callId that the message carries.
    if (notifyPeer && m_state != u"idle" && m_callbacks.send)
        m_callbacks.send(VoiceCallPayload { m_callId, QStringLiteral("end"), std::nullopt, {} });
    setState(QStringLiteral("idle"), {}, {});
    m_muted = false;
    if (m_callbacks.status && m_callbacks.text)
        m_callbacks.status(m_callbacks.text(statusKey));
}

} // namespace parlor
