#pragma once

#include "core/ParlorError.h"

namespace parlor
{

// A failure of the network itself (socket, TLS, time-out), as the platform reports it. The
// description is the platform's own text; the key names the kind for callers that show it.
class NetworkError : public ParlorError
{
public:
    enum class Code {
        notConnectedToInternet, // no road to the remote side at all (file route without socket)
        timedOut,
        connectionFailed, // refused, TLS failure, closed by the other side, any socket error
        closed, // the socket is no longer open when a message should go out
    };

    NetworkError(Code code, QString description)
        : ParlorError(keyOf(code), std::move(description))
        , m_code(code)
    {
    }

    Code code() const { return m_code; }

private:
    static QString keyOf(Code code)
    {
        switch (code) {
        case Code::notConnectedToInternet:
            return QStringLiteral("network.not_connected");
        case Code::timedOut:
            return QStringLiteral("network.timed_out");
        case Code::connectionFailed:
            return QStringLiteral("network.connection_failed");
        case Code::closed:
            return QStringLiteral("network.connection_closed");
        }
        return {};
    }

    Code m_code;
};

} // namespace parlor
