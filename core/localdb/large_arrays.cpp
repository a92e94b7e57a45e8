#include "core/localdb/large_arrays.h"

#include <sys/mman.h>

#include <cstdint>

namespace varkon::core {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

size_t mappedSize(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void* MapLargeArray(size_t bytes) {
    const size_t size = mappedSize(bytes);
    if (size < bytes) return nullptr;
    // Mapped a huge page larger, then cut to the aligned part: only a whole aligned huge page can
    // be one.
    void* raw = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const uintptr_t end = start + size + kHugePage;
    if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    void* p = reinterpret_cast<void*>(aligned);
    ::madvise(p, size, MADV_HUGEPAGE);  // a refusal leaves ordinary pages
    return p;
}

void UnmapLargeArray(void* p, size_t bytes) {
    if (p) ::munmap(p, mappedSize(bytes));
}

}  // namespace varkon::core
