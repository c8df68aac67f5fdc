#include "core/base/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace zov {

namespace {

constexpr uintptr_t kHuge = uintptr_t{2} << 20;      // a transparent huge page
constexpr size_t kStep = size_t{32} << 20;           // the heap grows by at least this much
// glibc keeps a thread's heap in a reservation of this size, aligned to it.
constexpr uintptr_t kThreadHeap = uintptr_t{64} << 20;

// Sanitizers bring their own allocator: nothing here applies to it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = false;
#else
constexpr bool kOwnAllocator = true;
#endif

uintptr_t Up(uintptr_t p) { return (p + kHuge - 1) & ~(kHuge - 1); }

// Asks for huge pages in [from, to), rounded inward to whole ones. A hole
// in the range only makes the call report it.
void Advise(uintptr_t from, uintptr_t to) {
  from = Up(from);
  to &= ~(kHuge - 1);
  if (from < to) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// The huge page that holds p already has small pages and stays so; the
// rest of it is taken by a block that is kept, never touched beyond its
// header, so that the next blocks come from huge pages.
void SkipToHugePage(uintptr_t p) {
  const uintptr_t gap = Up(p) - p;
  if (gap <= 2 * 4096) return;
  [[maybe_unused]] void* kept = std::malloc(gap - 4096);
}

// Takes a block of size from the main heap, so that the heap grows, and
// asks for huge pages from the block to the heap's end; gives the block
// back. Returns where it began, or 0 when it came from elsewhere (a
// mapping of its own lies above the heap's end) or was refused.
uintptr_t GrowAdvised(size_t size, size_t at_most) {
  void* grow = std::malloc(size);
  if (grow == nullptr) return 0;
  const uintptr_t at = reinterpret_cast<uintptr_t>(grow);
  const uintptr_t end = reinterpret_cast<uintptr_t>(::sbrk(0));
  const bool on_heap = end > at && end - at <= at_most;
  if (on_heap) Advise(at, end);
  std::free(grow);
  return on_heap ? at : 0;
}

}  // namespace

void PrepareProcessHeap() {
  if (!kOwnAllocator) return;
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kStep));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kStep));
  ::mallopt(M_TOP_PAD, static_cast<int>(kStep));
  // The main heap grows now by a whole step; its free top is advised.
  if (uintptr_t at = GrowAdvised(kStep / 2, 4 * kStep)) SkipToHugePage(at);
}

void ReserveHeap(size_t bytes) {
  if (!kOwnAllocator) return;
  bytes = std::min(bytes, size_t{1} << 30);
  // Large blocks come from the heap too, and its top is kept.
  ::mallopt(M_MMAP_MAX, 0);
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::max(2 * bytes + kStep, 2 * kStep)));
  const size_t top = ::mallinfo2().keepcost;  // the main heap's free top
  if (top >= bytes) return;
  // A block larger than the free top starts there and makes the heap grow.
  GrowAdvised(top + bytes, top + bytes + 2 * kStep);
}

void PrepareThreadHeap() {
  if (!kOwnAllocator) return;
  void* probe = std::malloc(64);
  const uintptr_t at = reinterpret_cast<uintptr_t>(probe);
  std::free(probe);
  // A thread's first block opens its heap: the step set above is mapped
  // from the start of the reservation.
  const uintptr_t base = at & ~(kThreadHeap - 1);
  if (at - base > kHuge) return;  // not the start of a thread heap: leave it
  Advise(at, base + kStep);
  SkipToHugePage(at);
}

}  // namespace zov
