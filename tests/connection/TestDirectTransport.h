#pragma once

#include "direct/DirectTransport.h"
#include "protocol/ParlorMessage.h"

#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

namespace parlor::test
{

// Stands in for the peer-to-peer transport: records what the connection asks of it, answers
// sends and starts as told, and lets a test raise each callback the real transport would.
class TestDirectTransport final : public DirectTransport
{
public:
    // What the calls answer.
    std::optional<QString> startFailure; // start() throws this text
    bool controlChannelOpen = false; // sendControl's answer
    bool fileChannelOpen = false; // sendFile's answer
    std::optional<double> heardAt; // farSideLastHeardAt's answer

    // What was asked.
    QList<QString> startedCodes;
    int resetCount = 0;
    QList<ParlorMessage> signalsApplied;
    QList<ParlorMessage> controlSent; // only those that went out
    QList<ParlorMessage> filesSent;
    int controlAttempts = 0;

    QCoro::Task<void> start(QString sessionCode) override
    {
        startedCodes.append(sessionCode);
        if (startFailure)
            throw std::runtime_error(startFailure->toStdString());
        co_return;
    }

    QCoro::Task<void> handleSignal(ParlorMessage message, QString) override
    {
        signalsApplied.append(std::move(message));
        co_return;
    }

    QCoro::Task<void> reset() override
    {
        ++resetCount;
        co_return;
    }

    bool sendControl(const ParlorMessage& message) override
    {
        ++controlAttempts;
        if (!controlChannelOpen)
            return false;
        controlSent.append(message);
        return true;
    }

    bool sendFile(const ParlorMessage& message) override
    {
        if (!fileChannelOpen)
            return false;
        filesSent.append(message);
        return true;
    }

    std::optional<double> farSideLastHeardAt() const override { return heardAt; }

    // The transport's side.
    void raiseConnectionChanged(bool connected)
    {
        if (onConnectionChanged)
            onConnectionChanged(connected);
    }
    void raiseRecoveryNeeded(const QString& reason)
    {
        if (onRecoveryNeeded)
            onRecoveryNeeded(reason);
    }
    void raiseVideoFrame(const DirectVideoFrameDelivery& frame)
    {
        if (onVideoFrame)
            onVideoFrame(frame);
    }
    void raiseVideoPacket(const QByteArray& packet)
    {
        if (onVideoPacket)
            onVideoPacket(packet);
    }
    void raiseControlMessage(const ParlorMessage& message)
    {
        if (onControlMessage)
            onControlMessage(message);
    }
    void raiseSignal(const ParlorMessage& message)
    {
        if (onSignal)
            onSignal(message);
    }
};

} // namespace parlor::test
