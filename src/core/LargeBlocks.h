#pragma once

namespace parlor
{

// Sets the C library's allocator up for a program whose large buffers come and go many times a
// second: video frames, sealed file chunks and their Base64 text, decoded pictures. By default
// glibc maps every block above 128 KiB (or a little more, as it adapts) freshly from the kernel
// and gives the pages back when it is freed, or trims the freed top of a heap soon after: every
// such buffer then costs a page fault per 4 KiB it touches, which on a virtual machine was most
// of the time of sealing a file chunk (a 393,216-byte chunk took 3.2 ms to seal, 0.9 ms here).
// Here blocks of up to 32 MiB are served from the heap, and a heap keeps up to 64 MiB of free
// space at its top before it is trimmed. Call first thing in main(); no-op under sanitizers.
void keepLargeBlocksInTheHeap();

} // namespace parlor
