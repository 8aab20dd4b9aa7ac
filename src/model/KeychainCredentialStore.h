#pragma once

#include "model/StoredViewerCredentials.h"

#include <QString>

namespace parlor
{

// The remembered sign-in as one generic-password item of the user's Secret Service keyring
// (gnome-keyring, KWallet) through QtKeychain: service "app.parlorvine.viewer", account
// "viewer-login", the JSON {"id","password"} as its data. There is at most one such item.
//
// All stores of the process share one line: an operation waits until every operation called
// before it, by any store, has finished. A save is a delete and a write; nothing may come in
// between, and a store made later (a new model) must not overtake one that is still writing.
// Nothing is reported to the caller (failures go to the diagnostic log): a failed save leaves no item (or the
// old one when the record could not be encoded), a failed or unanswered load counts as nothing stored. Main
// thread only: QtKeychain answers through the event loop of the thread that started the job.
class KeychainCredentialStore final : public CredentialStore
{
public:
    static constexpr const char* defaultService = "app.parlorvine.viewer";
    static constexpr const char* account = "viewer-login";
    // A keyring that has not answered by then (an unlock prompt nobody answers, a hung service)
    // counts as having failed, so that the operations behind it in line still run.
    static constexpr int defaultTimeoutMs = 30'000;

    explicit KeychainCredentialStore(
        QString service = QString::fromLatin1(defaultService), int timeoutMs = defaultTimeoutMs);

    QCoro::Task<std::optional<StoredViewerCredentials>> load() override;
    QCoro::Task<void> save(QString id, QString password) override;
    QCoro::Task<void> remove() override;

    // The item's raw data, or nothing when there is none or the keyring cannot be read.
    QCoro::Task<std::optional<QByteArray>> readData();
    // Writes `data` as the item's data (replacing any); false when the keyring refused.
    QCoro::Task<bool> writeData(QByteArray data);

    // Keychain jobs not yet deleted, also those given up on after the time-out that wait for
    // their late answer.
    static int jobsInFlight();

private:
    QString m_service;
    int m_timeoutMs;
};

} // namespace parlor
