#pragma once

#include "protocol/MessageType.h"
#include "protocol/ParlorMessage.h"

#include <QList>

namespace parlor
{

// Messages bound for the sealed relay while a resumed session socket has no usable encryption yet.
// A lost socket takes its encryption state with it: the agent forgets the old viewer's keys and
// sender id with the socket, so anything sealed under them is refused, and anything sent before
// the new handshake's ready proof cannot be sealed at all. The model does not know about the
// handshake (it announces its clipboard setting as soon as the socket is open), so the messages
// wait here and go out, in order, once the new keys are confirmed. Owned by the connection, on the
// main thread.
class SealedMessageHold
{
public:
    // A resumed handshake takes a few round trips; the model sends a handful of messages in that
    // time. More than this means the handshake is not coming, and the newest are dropped.
    static constexpr qsizetype maximumMessages = 256;

    enum class Outcome { held, full, worthlessLate };

    bool isHolding() const { return m_holding; }
    qsizetype size() const { return m_messages.size(); }

    // From the loss of a socket whose encryption was in use until `release` or `clear`.
    void start() { m_holding = true; }

    Outcome hold(ParlorMessage message)
    {
        // A voice frame played a handshake late only disturbs the call.
        if (message.type == MessageType::voiceCall && message.voiceCall
            && message.voiceCall->action == QLatin1String("audio"))
            return Outcome::worthlessLate;
        if (m_messages.size() >= maximumMessages)
            return Outcome::full;
        m_messages.append(std::move(message));
        return Outcome::held;
    }

    // Ends the hold and hands over what waited, oldest first.
    QList<ParlorMessage> release()
    {
        m_holding = false;
        return std::exchange(m_messages, {});
    }

    // Ends the hold and forgets what waited: the session was left.
    void clear()
    {
        m_holding = false;
        m_messages.clear();
    }

private:
    bool m_holding = false;
    QList<ParlorMessage> m_messages;
};

} // namespace parlor
