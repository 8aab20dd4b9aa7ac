// parseUpdateFeed on any bytes, then newestUpdate over what it gives.

#include "FuzzSupport.h"
#include "platform/ApplicationBundle.h"
#include "platform/UpdateFeed.h"

// Checks that a rejected feed comes with an error text, that each accepted item keeps the parser's
// promises, and that the update picked from them agrees with compareVersions.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace parlor;
    const QByteArray text = fuzz::bytesOf(data, size).toByteArray();
    QString error;
    const std::optional<QList<UpdateItem>> items = parseUpdateFeed(text, &error);
    if (!items) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    for (const UpdateItem& item : *items) {
        FUZZ_CHECK(!item.version.isEmpty());
        // An information-only item needs just a version; the link, length and signature checks
        // below don't apply to it.
        if (item.informationOnly)
            continue;
        FUZZ_CHECK(item.url.scheme() == QLatin1String("https"));
        FUZZ_CHECK(item.length > 0 && item.length <= maxUpdateArchiveBytes);
        FUZZ_CHECK(item.edSignature.size() == 64);
    }
    const std::optional<UpdateItem> newest = newestUpdate(*items, QStringLiteral("1.0.0"));
    if (newest) {
        // Strictly newer: an item at 1.0.0 itself compares as 0 and must not be picked.
        FUZZ_CHECK(compareVersions(newest->version, QStringLiteral("1.0.0")) > 0);
        // Information-only items count here too, and ties with the pick pass.
        for (const UpdateItem& item : *items)
            FUZZ_CHECK(compareVersions(item.version, newest->version) <= 0);
    }
    return 0;
}
