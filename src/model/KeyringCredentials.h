#pragma once

#include "model/OneShot.h"
#include "model/StoredViewerCredentials.h"

#include <QString>

#include <memory>

namespace parlor
{

// The keyring store (KeychainCredentialStore) lives in a module of its own: QtKeychain brings
// libsecret and its stack, which the sign-in screen must not wait for.
struct KeychainModule {
    std::shared_ptr<CredentialStore> (*makeStore)();
};

// The module, loaded on the first call; null when it cannot be loaded, `error` then says why.
const KeychainModule* keychainModule(QString* error = nullptr);

inline constexpr char keychainModuleEntryPoint[] = "parlorvine_keychain_store";

// The remembered sign-in in the user's keyring, through the module, which the first operation
// opens once `ready` has been delivered (at once when it is delivered already): the program
// delivers it after the first frame of its window. Operations keep their call order across the
// wait. Without the module the store behaves as a keyring that cannot be read (nothing is
// stored, a save is lost), as the store's contract allows; the failure goes to the diagnostic log.
std::shared_ptr<CredentialStore> makeKeyringCredentialStore(OneShot<bool> ready);
std::shared_ptr<CredentialStore> makeKeyringCredentialStore();

} // namespace parlor
