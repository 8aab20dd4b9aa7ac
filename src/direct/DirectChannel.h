#pragma once

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>

namespace parlor
{

namespace DirectChannelLabel
{
inline constexpr QLatin1StringView control { "parlorvine-control-v2" }; // ordered, reliable
inline constexpr QLatin1StringView pointer { "parlorvine-pointer-v2" }; // unordered, no retransmits
inline constexpr QLatin1StringView video { "parlorvine-video-v2" }; // unordered, 100 ms lifetime
inline constexpr QLatin1StringView file { "parlorvine-file-v1" }; // ordered, reliable
} // namespace DirectChannelLabel

// One data channel as the framing sees it. The webrtcbin channel implements it in the transport;
// tests use a recording one.
class DirectChannel
{
public:
    virtual ~DirectChannel();
    virtual QString label() const = 0;
    virtual bool isOpen() const = 0;
    // Sends one binary message; true when the channel accepted it.
    virtual bool send(const QByteArray& bytes) = 0;
};

} // namespace parlor
