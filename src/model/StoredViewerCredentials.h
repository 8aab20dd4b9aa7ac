#pragma once

#include "protocol/JsonField.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <tuple>

namespace parlor
{

// The remembered sign-in: exactly the keys "id" and "password", both required when read back.
struct StoredViewerCredentials {
    QString id;
    QString password;

    bool operator==(const StoredViewerCredentials&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = StoredViewerCredentials;
        return std::tuple { field("id", &R::id), field("password", &R::password) };
    }
};

// Where the remembered sign-in is kept. Failures are never reported: a store that cannot be
// read behaves as if nothing were stored, and a failed save or delete is not the user's problem
// at that moment.
//
// Operations are asynchronous and take their place in line when they are called (before the
// returned task is first awaited): they take effect in call order, so an older delete still in
// flight cannot undo a newer save. A task that is dropped unawaited still runs to its end, also
// when the store itself is gone by then. Main thread only.
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;
    virtual QCoro::Task<std::optional<StoredViewerCredentials>> load() = 0;
    virtual QCoro::Task<void> save(QString id, QString password) = 0;
    virtual QCoro::Task<void> remove() = 0;
};

// Keeps the JSON of the record in memory for the life of the process: the store of a build
// that has no keychain behind the model, and of tests, which count what it was asked to do.
// Every operation has taken effect when the call returns, so call order is kept trivially.
class MemoryCredentialStore final : public CredentialStore
{
public:
    QCoro::Task<std::optional<StoredViewerCredentials>> load() override;
    QCoro::Task<void> save(QString id, QString password) override;
    QCoro::Task<void> remove() override;

    // The stored item as the keychain would hold it; empty when there is none.
    QByteArray storedData() const { return m_data; }
    void setStoredData(QByteArray data) { m_data = std::move(data); }
    int saveCount() const { return m_saveCount; }
    int removeCount() const { return m_removeCount; }

private:
    QByteArray m_data;
    int m_saveCount = 0;
    int m_removeCount = 0;
};

} // namespace parlor
