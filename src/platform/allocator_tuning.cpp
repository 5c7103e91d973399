/*
 * Sets glibc's mmap threshold to 32 MiB and trim threshold to 256 MiB.
 */
#include "platform/allocator_tuning.h"

#include <malloc.h>

void KeepHeapForQuoteBlocks()
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}
