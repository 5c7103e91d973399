/*
 * Has OpenSSL release the calling thread's state, not other threads'.
 */
#include "platform/crypto_thread.h"

#include <openssl/crypto.h>

void ReleaseThreadCryptoState()
{
    OPENSSL_thread_stop();
}
