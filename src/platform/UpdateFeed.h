#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace parlor
{

// The update feed: an RSS 2.0 channel whose items carry, in the namespace
// "urn:parlorvine:update:1" (prefix pv), `pv:version` and either an `enclosure` (url, length,
// `pv:edSignature`: Base64 of the Ed25519 signature over the archive) or `pv:informationOnly`.
inline constexpr auto updateFeedNamespace = "urn:parlorvine:update:1";
// A feed lists a few releases; one this large is not a feed.
inline constexpr qint64 maxUpdateFeedBytes = 1 << 20;
// The bundle archive is tens of MB; a length beyond this is a mistake or an attack.
inline constexpr qint64 maxUpdateArchiveBytes = qint64(1) << 31;

struct UpdateItem {
    QString version;
    bool informationOnly = false;
    QUrl url; // https, for an archive
    qint64 length = 0;
    QByteArray edSignature; // 64 bytes, decoded
    bool operator==(const UpdateItem&) const = default;
};

// The items of a feed; items without a version, or with neither a well-formed enclosure nor
// `pv:informationOnly`, are skipped. Nothing, with `error` filled, when the text is not such a
// feed.
std::optional<QList<UpdateItem>> parseUpdateFeed(const QByteArray& text, QString* error = nullptr);

// The item of the highest version above `currentVersion`, if any.
std::optional<UpdateItem> newestUpdate(const QList<UpdateItem>& items, const QString& currentVersion);

} // namespace parlor
