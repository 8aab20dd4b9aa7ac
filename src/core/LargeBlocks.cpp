#include "core/LargeBlocks.h"

#include <malloc.h>

namespace parlor
{

void keepLargeBlocksInTheHeap()
{
    constexpr int largestHeapBlock = 32 << 20; // glibc's ceiling for this setting on 64-bit
    constexpr int keptFreeTop = 64 << 20;
    mallopt(M_MMAP_THRESHOLD, largestHeapBlock);
    mallopt(M_TRIM_THRESHOLD, keptFreeTop);
}

} // namespace parlor
