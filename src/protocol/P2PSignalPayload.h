#pragma once

#include "protocol/JsonField.h"

#include <QString>

#include <optional>

namespace parlor
{

// Direct-connection signalling ("p2p_offer", "p2p_answer", "p2p_candidate"). `sdpMLineIndex` is
// required in every signal, offers and answers included, and must fit 0..65535.
struct P2PSignalPayload {
    QString negotiationId;
    std::optional<QString> sdp;
    std::optional<QString> candidate;
    std::optional<QString> sdpMid;
    quint16 sdpMLineIndex = 0;
    std::optional<QString> videoTransportProfile;

    bool operator==(const P2PSignalPayload&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = P2PSignalPayload;
        return std::tuple { field("negotiationId", &R::negotiationId), field("sdp", &R::sdp),
            field("candidate", &R::candidate), field("sdpMid", &R::sdpMid),
            field("sdpMLineIndex", &R::sdpMLineIndex),
            field("videoTransportProfile", &R::videoTransportProfile) };
    }
};

} // namespace parlor
