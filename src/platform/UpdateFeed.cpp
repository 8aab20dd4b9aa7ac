/*
 * Reads an RSS update feed into a list of usable items and picks the newest one above a given
 * version. The XML is streamed: fields are gathered as raw text while inside an item, then
 * validated together when the item ends. A fault in the document itself rejects the whole feed,
 * while an item with unusable fields is only left out, so one bad entry does not hide the others.
 */
#include "platform/UpdateFeed.h"

#include "platform/ApplicationBundle.h"
#include "protocol/StrictBase64.h"

#include <QXmlStreamReader>

namespace parlor
{

namespace
{

constexpr qsizetype ed25519SignatureBytes = 64;
// Nobody publishes thousands of releases in one feed.
constexpr qsizetype maxUpdateItems = 256;

// Accepts dot-separated unsigned numbers, at most 64 characters in total. "1.2.3" passes; "1..2"
// fails on its empty part and "1.2b" on its last one.
bool isVersion(const QString& text)
{
    if (text.isEmpty() || text.size() > 64)
        return false;
    for (const QString& part : text.split(u'.')) {
        bool number = false;
        part.toULongLong(&number);
        if (!number)
            return false;
    }
    return true;
}

// Raw texts as found in the XML; nothing here is validated until itemFrom().
struct ItemFields {
    QString version;
    bool informationOnly = false;
    bool hasEnclosure = false;
    QString url;
    QString length;
    QString signature;
};

std::optional<UpdateItem> itemFrom(const ItemFields& fields)
{
    const QString version = fields.version.trimmed();
    if (!isVersion(version))
        return std::nullopt;
    UpdateItem item;
    item.version = version;
    // Such an item needs only a version. It returns before the enclosure is looked at, so its URL,
    // length and signature stay unset.
    if (fields.informationOnly) {
        item.informationOnly = true;
        return item;
    }
    if (!fields.hasEnclosure)
        return std::nullopt;
    item.url = QUrl(fields.url.trimmed(), QUrl::StrictMode);
    bool lengthOk = false;
    // The length must be positive and within the archive limit, since the download is later cut
    // off and compared against it.
    item.length = fields.length.trimmed().toLongLong(&lengthOk);
    const std::optional<QByteArray> signature = decodeStrictBase64(fields.signature.trimmed());
    if (!item.url.isValid() || item.url.scheme() != QLatin1String("https") || item.url.host().isEmpty()
        || !lengthOk || item.length <= 0 || item.length > maxUpdateArchiveBytes || !signature
        || signature->size() != ed25519SignatureBytes)
        return std::nullopt;
    item.edSignature = *signature;
    return item;
}

} // namespace

std::optional<QList<UpdateItem>> parseUpdateFeed(const QByteArray& text, QString* error)
{
    const auto fail = [error](const QString& reason) -> std::optional<QList<UpdateItem>> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    if (text.size() > maxUpdateFeedBytes)
        return fail(QStringLiteral("feed too large"));
    const QString ns = QString::fromLatin1(updateFeedNamespace);
    QXmlStreamReader reader(text);
    QList<UpdateItem> items;
    bool sawRss = false;
    std::optional<ItemFields> current;
    QString element; // the pv element whose text is being read
    while (!reader.atEnd()) {
        reader.readNext();
        // Entities are declared in a DTD, so refusing it limits the feed to XML's predefined
        // entities and character references.
        if (reader.isDTD())
            return fail(QStringLiteral("document type declarations are not allowed"));
        if (reader.isStartElement()) {
            const QStringView name = reader.name();
            // The first element has to be a plain <rss>; this branch handles it once, and later
            // elements go to the ones below.
            if (!sawRss) {
                if (name != QLatin1String("rss") || !reader.namespaceUri().isEmpty())
                    return fail(QStringLiteral("not an RSS document"));
                sawRss = true;
            } else if (name == QLatin1String("item") && reader.namespaceUri().isEmpty()) {
                current = ItemFields {};
            } else if (current && reader.namespaceUri() == ns) {
                if (name == QLatin1String("version"))
                    current->version = reader.readElementText();
                else if (name == QLatin1String("informationOnly"))
                    current->informationOnly = true;
            } else if (current && name == QLatin1String("enclosure") && reader.namespaceUri().isEmpty()) {
                const QXmlStreamAttributes attributes = reader.attributes();
                current->hasEnclosure = true;
                current->url = attributes.value(QStringLiteral("url")).toString();
                current->length = attributes.value(QStringLiteral("length")).toString();
                // Looked up by namespace, so the prefix used in the feed does not matter.
                current->signature = attributes.value(ns, QStringLiteral("edSignature")).toString();
            }
        } else if (reader.isEndElement() && current && reader.name() == QLatin1String("item")
            && reader.namespaceUri().isEmpty()) {
            if (std::optional<UpdateItem> item = itemFrom(*current))
                items.append(*item);
            // Counts only accepted items: the 257th fails the feed, while those left out do not
            // add up.
            if (items.size() > maxUpdateItems)
                return fail(QStringLiteral("too many items"));
            current.reset();
        }
    }
    // atEnd() is also true after an XML error, so a truncated or malformed feed is told from a
    // complete one only here; items read before the error are discarded.
    if (reader.hasError())
        return fail(reader.errorString());
    if (!sawRss)
        return fail(QStringLiteral("not an RSS document"));
    return items;
}

// Needs no order in the feed, as it compares every item. Items equal to or below the current
// version are passed over, and of two equal newest ones the earlier stays. Nothing is returned
// when the program is up to date.
std::optional<UpdateItem> newestUpdate(const QList<UpdateItem>& items, const QString& currentVersion)
{
    std::optional<UpdateItem> newest;
    for (const UpdateItem& item : items) {
        if (compareVersions(item.version, currentVersion) <= 0)
            continue;
        if (!newest || compareVersions(item.version, newest->version) > 0)
            newest = item;
    }
    return newest;
}

} // namespace parlor
