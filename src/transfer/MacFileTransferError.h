#pragma once

#include "core/ParlorError.h"

#include <QString>

#include <functional>

namespace parlor
{

// The name is the design's, after the engine's (MacFileTransferEngine.h); nothing here is
// platform-bound.
// A failure of a file transfer that the engine itself recognises. It carries the localisation key
// of its case and, already in the user's language, the text the user and the agent are shown.
class MacFileTransferError : public ParlorError
{
public:
    // `cancelled`: the viewer is leaving the session, and the agent was told.
    enum class Kind {
        folderPackagingFailed,
        rejected,
        unsupportedDirectory,
        timedOut,
        invalidData,
        cancelled
    };
    using Localize = std::function<QString(const QString& key)>;

    // `detail` is the packing tool's text for folderPackagingFailed and the agent's text for
    // rejected; the other cases have none.
    MacFileTransferError(Kind kind, const Localize& localize, const QString& detail = {});

    Kind kind() const { return m_kind; }

    static QString key(Kind kind, const QString& detail);

private:
    Kind m_kind;
};

} // namespace parlor
