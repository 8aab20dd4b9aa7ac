#pragma once

#include "direct/DirectVideoFrameDelivery.h"
#include "protocol/ParlorMessage.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace parlor
{

// What the model hands to `ViewerConnection::connectSession`. Each runs on the main thread,
// one at a time, in the order of the events; each should hold its owner weakly.
struct SessionCallbacks {
    // A session message the connection does not consume, an opened "e2ee_data" inner message,
    // or a control message of the direct road.
    std::function<void(const ParlorMessage&)> onMessage;
    // One binary video frame with its plaintext payload (relay, opened; or direct data channel).
    std::function<void(const QByteArray&)> onEncodedFrame;
    // One accepted frame of the direct road's standard video track.
    std::function<void(const DirectVideoFrameDelivery&)> onTrackFrame;
    // true: the direct road now carries the session; false: it no longer does.
    std::function<void(bool)> onTransportChange;
    // The four-character security code once verified; "" when it becomes void.
    std::function<void(const QString&)> onSecurityCode;
    // The session socket failed; the text is ready to show.
    std::function<void(const QString&)> onConnectionEnded;
};

} // namespace parlor
