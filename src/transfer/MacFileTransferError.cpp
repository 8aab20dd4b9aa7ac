/*
 * Turns a failure kind and its optional detail into the key and the finished text that the base
 * class receives. Both come from the same pair of values, so key and text agree.
 */
#include "transfer/MacFileTransferError.h"

namespace parlor
{

namespace
{

QString describe(
    MacFileTransferError::Kind kind, const MacFileTransferError::Localize& localize, const QString& detail)
{
    using Kind = MacFileTransferError::Kind;
    // The agent's own words win over the localised text; the error's key is still
    // "file.remote_rejected".
    if (kind == Kind::rejected && !detail.isEmpty())
        return detail;
    const QString text = localize(MacFileTransferError::key(kind, detail));
    // key() chose the "_detail" text for this case, where "%@" marks the place of the detail. A
    // text without the mark stays as it is.
    if (kind == Kind::folderPackagingFailed && !detail.isEmpty())
        return QString(text).replace(QStringLiteral("%@"), detail);
    return text;
}

} // namespace

QString MacFileTransferError::key(Kind kind, const QString& detail)
{
    switch (kind) {
    case Kind::folderPackagingFailed:
        return detail.isEmpty() ? QStringLiteral("file.directory_prepare_failed")
                                : QStringLiteral("file.directory_prepare_failed_detail");
    case Kind::rejected:
        return QStringLiteral("file.remote_rejected");
    case Kind::unsupportedDirectory:
        return QStringLiteral("file.directory_unsupported");
    case Kind::timedOut:
        return QStringLiteral("file.response_timeout");
    case Kind::cancelled:
        return QStringLiteral("file.send_cancelled");
    case Kind::invalidData:
        // Leaves the switch for the shared return below, which also covers a value outside the
        // enum.
        break;
    }
    return QStringLiteral("file.invalid_data");
}

MacFileTransferError::MacFileTransferError(Kind kind, const Localize& localize, const QString& detail)
    : ParlorError(key(kind, detail), describe(kind, localize, detail))
    , m_kind(kind)
{
}

} // namespace parlor
