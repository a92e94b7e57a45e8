#pragma once
// Large buffers filled at once (a whole index file read, the folding of every study's text) ask
// for huge pages: their memory is then faulted in 2 MB at a time rather than 4 KB, and for a file
// of some megabytes those faults cost more than the filling itself. Only a hint: where the
// system gives no huge pages the buffer is the same.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace varkon::platform {

// Reserves room for `count` elements in a contiguous buffer (std::string, std::u32string,
// std::vector) and, when that is several huge pages, asks for them over its aligned part.
template <class Buffer>
void ReserveFilledAtOnce(Buffer& buffer, size_t count) {
    buffer.reserve(count);
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const size_t bytes = count * sizeof(*buffer.data());
    if (bytes < 2 * kHuge) return;
    const auto at = reinterpret_cast<uintptr_t>(buffer.data());
    const uintptr_t start = (at + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (at + bytes) & ~(kHuge - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace varkon::platform
