#pragma once

#include "core/ParlorError.h"

#include <optional>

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

    // What is known of why a connection failed, beyond its code: the words a user is told.
    enum class Cause {
        unknown,
        certificateNotTrusted, // the server's certificate does not lead to a trusted authority
        refused, // nothing listens at the server's address, or the server turned the socket down
        noAnswer, // the server took no part in the opening handshake in time
        wentSilent, // nothing came from the server, not even the answer to a ping, for too long
        closedByServer, // the server ended the socket with a close frame (closeCode, closeReason)
    };

    NetworkError(Code code, QString description, Cause cause = Cause::unknown)
        : ParlorError(keyOf(code, cause), std::move(description))
        , m_code(code)
        , m_cause(cause)
    {
    }

    static NetworkError closedByServer(QString description, int closeCode, QString closeReason)
    {
        NetworkError error(Code::connectionFailed, std::move(description), Cause::closedByServer);
        error.m_closeCode = closeCode;
        error.m_closeReason = std::move(closeReason);
        return error;
    }

    Code code() const { return m_code; }
    Cause cause() const { return m_cause; }
    // The code and reason of the server's close frame (closedByServer only).
    std::optional<int> closeCode() const { return m_closeCode; }
    const QString& closeReason() const { return m_closeReason; }

private:
    static QString keyOf(Code code, Cause cause)
    {
        switch (cause) {
        case Cause::certificateNotTrusted:
            return QStringLiteral("network.certificate_not_trusted");
        case Cause::refused:
            return QStringLiteral("network.connection_refused");
        case Cause::noAnswer:
            return QStringLiteral("network.no_answer");
        case Cause::wentSilent:
            return QStringLiteral("network.went_silent");
        case Cause::closedByServer:
            return QStringLiteral("network.closed_by_server");
        case Cause::unknown:
            break;
        }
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
    Cause m_cause;
    std::optional<int> m_closeCode;
    QString m_closeReason;
};

} // namespace parlor
