#pragma once

#include <string>

// Keeping secrets (the password, what is derived from it) out of crash dumps: a dump keeps
// each thread's stack, so a secret should live on the heap, and stack bytes it passed through
// are overwritten once they are no longer needed.

// Zeroes the string's bytes in a way the compiler keeps, then empties it.
void WipeString(std::string& s);

// Zeroes the stack below the caller (64 KiB): whatever frames that have returned left there.
void ScrubStackBelow();
