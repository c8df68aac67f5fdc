// Mapping memory ahead of its first write.
//
//   std::vector<Row> rows;
//   rows.reserve(n);
//   PrefaultForWrite(rows.data(), n * sizeof(Row));
//
// On virtual machines each first touch of a page can cost a trap to the
// hypervisor; mapping a large array's pages in one call is several times
// cheaper than faulting them in one by one.
#pragma once

#include <cstddef>

namespace zov {

// Maps the pages of [p, p + n) for writing; their contents do not change.
// Only worth it for arrays of hundreds of KiB that are about to be filled.
// Does nothing where the kernel cannot (before Linux 5.14).
void PrefaultForWrite(const void* p, size_t n);

}  // namespace zov
