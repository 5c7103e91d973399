#include "platform/secret_memory.h"

#include <cstring>

void WipeString(std::string& s)
{
    // Short strings keep their bytes inside the object, past the current length too.
    s.resize(s.capacity());
    explicit_bzero(s.data(), s.size());
    s.clear();
}

__attribute__((noinline)) void ScrubStackBelow()
{
    char area[64 * 1024];
    explicit_bzero(area, sizeof area);
    asm volatile("" : : "r"(area) : "memory");
}
