/*
 * Drops the calling thread's OpenSSL state, which the library rebuilds on next use.
 */
#include "core/PoolWork.h"

#include <openssl/crypto.h>

namespace parlor
{

void releaseThreadCryptoState()
{
    OPENSSL_thread_stop();
}

} // namespace parlor
