#pragma once

#include <QString>

namespace parlor
{

// What the transfer progress card of the session screen shows.
struct FileTransferPresentation {
    QString name; // the file name shown
    double progress = 0; // 0.0 to 1.0
    bool completed = false; // only in the final state of a successful transfer
    // Why the transfer did not end well, in the user's words; empty while it goes on or went well.
    // Only the session model shows a failed card: the engine reports progress.
    QString failure;

    bool operator==(const FileTransferPresentation&) const = default;
};

} // namespace parlor
