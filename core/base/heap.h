// Heap settings for work that allocates a lot in a short time.
//
// On virtual machines the first touch of each 4 KiB page can cost a trap
// to the hypervisor, some ten microseconds here; a capture of a large tree
// touches thousands of fresh heap pages. Where the kernel offers
// transparent huge pages on request, the heap asks for them, so one trap
// maps 2 MiB.
#pragma once

#include <cstddef>

namespace zov {

// Call once, first thing in main, before any thread starts: the heap grows
// in large steps, keeps what was freed for reuse instead of returning it
// at once, and takes blocks below 32 MiB from itself rather than from
// fresh mappings. The calling thread's heap is prepared as below.
void PrepareProcessHeap();

// Call on the main thread before work that will allocate about bytes
// there (up to 1 GiB): the main heap grows now by that much, asked to be
// mapped in huge pages, and from then on serves blocks of every size and
// keeps what was freed. Only address space is taken until it is used.
void ReserveHeap(size_t bytes);

// Call first thing in a thread that will allocate much: the free part of
// the heap that serves the thread is asked to be mapped in huge pages.
// Only advice to the kernel: nothing changes where it declines.
void PrepareThreadHeap();

}  // namespace zov
