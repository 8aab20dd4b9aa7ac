#pragma once

#include "connection/AsyncTestSupport.h"

#include "core/Clock.h"
#include "direct/P2PDirectTransport.h"
#include "protocol/ParlorMessage.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QList>
#include <QStringList>

#include <functional>
#include <memory>

namespace parlor::test
{

// One P2PDirectTransport with its callbacks recorded on the main thread, where the tests read them.
struct RecordedTransport {
    explicit RecordedTransport(Clock& clock)
        : transport(
            std::make_shared<P2PDirectTransport>(clock, DirectTransportOptions { .iceLoopback = true }))
    {
        // Work posted by a transport that outlives this record (a signal in flight holds it) is
        // dropped once the record is gone.
        auto onMain = [alive = std::weak_ptr<int>(m_alive)](std::function<void()> work) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [alive, work = std::move(work)] {
                    if (!alive.expired())
                        work();
                },
                Qt::QueuedConnection);
        };
        auto* self = this;
        transport->onSignal = [=](const ParlorMessage& message) {
            onMain([=] {
                self->signalsSent.append(message);
                if (self->relay)
                    self->relay(message);
            });
        };
        transport->onConnectionChanged
            = [=](bool connected) { onMain([=] { self->connection.append(connected); }); };
        transport->onRecoveryNeeded
            = [=](const QString& reason) { onMain([=] { self->recoveries.append(reason); }); };
        transport->onControlMessage
            = [=](const ParlorMessage& message) { onMain([=] { self->messages.append(message); }); };
        transport->onVideoPacket
            = [=](const QByteArray& packet) { onMain([=] { self->packets.append(packet); }); };
        transport->onVideoFrame
            = [=](const DirectVideoFrameDelivery& frame) { onMain([=] { self->frames.append(frame); }); };
    }

    // The transport ends here, before the test's clock and log: signals still being handled hold
    // it until their handling ends, which every one of them must. A transport left running would
    // keep its pipeline's threads going past the test, and GStreamer's shutdown waits for them.
    ~RecordedTransport()
    {
        m_alive.reset();
        relay = nullptr;
        const std::weak_ptr<P2PDirectTransport> ending = transport;
        transport.reset();
        if (!waitUntil([&] { return ending.expired(); }))
            ADD_FAILURE() << "awaited the end of the transport once the signals it was handling ended";
    }
    RecordedTransport(const RecordedTransport&) = delete;
    RecordedTransport& operator=(const RecordedTransport&) = delete;

    bool connected() const { return !connection.isEmpty() && connection.last(); }

    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::shared_ptr<P2PDirectTransport> transport;
    std::function<void(const ParlorMessage&)> relay; // where this side's signals go
    QList<ParlorMessage> signalsSent;
    QList<bool> connection;
    QStringList recoveries;
    QList<ParlorMessage> messages;
    QList<QByteArray> packets;
    QList<DirectVideoFrameDelivery> frames;
    QStringList signalErrors; // handleSignal failures of signals relayed to this side
};

// Feeds signals to a transport's handleSignal one at a time, in arrival order, as the
// connection does. Only a signal being handled holds the transport: once its owner lets it go,
// the signals still waiting are dropped.
class SignalRelay : public std::enable_shared_from_this<SignalRelay>
{
public:
    SignalRelay(const std::shared_ptr<P2PDirectTransport>& target, QStringList* errors)
        : m_target(target)
        , m_errors(errors)
    {
    }

    void push(ParlorMessage message)
    {
        m_waiting.append(std::move(message));
        pump();
    }

private:
    void pump()
    {
        if (m_busy || m_waiting.isEmpty())
            return;
        std::shared_ptr<P2PDirectTransport> target = m_target.lock();
        if (!target) {
            m_waiting.clear();
            return;
        }
        m_busy = true;
        apply(weak_from_this(), std::move(target), m_waiting.takeFirst(), m_errors);
    }

    static QCoro::Task<void> apply(std::weak_ptr<SignalRelay> relay,
        std::shared_ptr<P2PDirectTransport> target, ParlorMessage message, QStringList* errors)
    {
        QString failure;
        try {
            co_await target->handleSignal(message, QStringLiteral("123456"));
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        if (auto self = relay.lock()) {
            if (!failure.isEmpty())
                errors->append(failure);
            self->m_busy = false;
            self->pump();
        }
    }

    std::weak_ptr<P2PDirectTransport> m_target;
    QStringList* m_errors;
    QList<ParlorMessage> m_waiting;
    bool m_busy = false;
};

// Hands each signal of `from` to `to`, through `change` when given.
inline void relaySignals(
    RecordedTransport& from, RecordedTransport& to, std::function<void(ParlorMessage&)> change = {})
{
    auto relay = std::make_shared<SignalRelay>(to.transport, &to.signalErrors);
    from.relay = [relay, change](const ParlorMessage& message) {
        ParlorMessage copy = message;
        if (change)
            change(copy);
        relay->push(std::move(copy));
    };
}

} // namespace parlor::test
