/*
 * Keeps one remembered sign-in in memory as encoded JSON, so a load decodes it just as it would a
 * record read back from a keychain.
 */
#include "model/StoredViewerCredentials.h"

#include "protocol/JsonCodec.h"

namespace parlor
{

QCoro::Task<std::optional<StoredViewerCredentials>> MemoryCredentialStore::load()
{
    if (m_data.isEmpty())
        co_return std::nullopt;
    co_return json::decodeRecord<StoredViewerCredentials>(m_data);
}

QCoro::Task<void> MemoryCredentialStore::save(QString id, QString password)
{
    ++m_saveCount;
    const std::optional<QByteArray> data
        = json::encodeRecord(StoredViewerCredentials { std::move(id), std::move(password) });
    // A record that cannot be encoded leaves the earlier item in place, though the save has been
    // counted.
    if (!data)
        co_return;
    m_data = *data; // replaces the item, as the keychain's delete-then-add does
}

QCoro::Task<void> MemoryCredentialStore::remove()
{
    ++m_removeCount;
    m_data.clear();
    co_return;
}

} // namespace parlor
