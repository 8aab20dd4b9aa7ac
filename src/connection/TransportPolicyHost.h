#pragma once

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <memory>

namespace parlor
{

class DirectTransport;

// What the transport policy needs of the connection that owns it: the session's state and the
// sends that go on the relay socket or the direct control channel.
class TransportPolicyHost
{
public:
    virtual ~TransportPolicyHost() = default;

    virtual bool hasSessionSocket() const = 0;
    virtual QString activeSessionCode() const = 0;
    virtual std::uint64_t sessionGeneration() const = 0;
    virtual std::shared_ptr<DirectTransport> directTransport() const = 0;

    // "transport_route" sealed on the relay; skipped without socket, encryption or session
    // code. Logs its outcome; never throws.
    virtual QCoro::Task<void> sendTransportRoute(QString route, QString reason) = 0;
    // "keyframe_request" sealed on the relay; true when sent. Logs a skip or failure; never throws.
    virtual QCoro::Task<bool> requestRelayKeyframe(QString reason) = 0;
    // "keyframe_request" on the direct control channel; false without a transport or channel.
    virtual bool sendDirectKeyframeRequest() = 0;

    // The model's transport-state callback: true once the direct road carries the session.
    virtual void reportTransportChange(bool direct) = 0;
    // Sends the stored system-audio subscription again when one is on; returns at once.
    virtual void resendSystemAudioSubscription() = 0;
};

} // namespace parlor
