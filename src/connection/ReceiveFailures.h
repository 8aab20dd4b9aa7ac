#pragma once

#include <QtGlobal>

namespace parlor
{

// Incoming traffic of the session socket that could not be read or opened, or was refused, since
// the connection was made. A relay that tampers shows up here (and in the log), not only as a
// frozen picture.
struct ReceiveFailures {
    qint64 undecodableMessages = 0; // text that is no session message
    qint64 unopenedMessages = 0; // "e2ee_data" that does not open to a session message
    qint64 unopenedFrames = 0; // relay video frames that do not open
    qint64 clearMessagesDropped = 0; // agent-only messages that came in clear
    qint64 reportRequestsDropped = 0; // "error_report_collect" while one ran or too soon after it

    bool operator==(const ReceiveFailures&) const = default;

    // A relay that spoils every frame would fill the log (its newest 2000 lines) within a minute:
    // the first failures of a kind are logged, then one in a hundred, each with the running count.
    static bool worthLogging(qint64 count) { return count <= 10 || count % 100 == 0; }
};

} // namespace parlor
