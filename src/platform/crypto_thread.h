#pragma once

// Frees what the crypto library keeps for the calling thread (its error queue and the like).
// The library frees it from a thread-exit hook, but a Qt thread's wait() returns before that
// hook runs, so a thread that ends while the process exits can race the library's own exit
// clean-up: the state leaks, or is freed twice. Call it as the last crypto-using act of a
// thread whose end is not joined, e.g. from QThread::finished with a direct connection.
void ReleaseThreadCryptoState();
