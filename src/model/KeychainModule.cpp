#include "diagnostics/ViewerModule.h"
#include "model/KeychainCredentialStore.h"
#include "model/KeyringCredentials.h"

// The one symbol the keychain module exports (see KeyringCredentials.h).

namespace
{

std::shared_ptr<parlor::CredentialStore> makeStore()
{
    return std::make_shared<parlor::KeychainCredentialStore>();
}

const parlor::KeychainModule module { &makeStore };

} // namespace

extern "C" Q_DECL_EXPORT const void* parlorvine_keychain_store(parlor::ViewerDiagnosticLog* log)
{
    parlor::shareHostDiagnosticLog(log);
    return &module;
}
