#pragma once
// An allocator for the large arrays of the in-memory study index. At a million studies they
// hold hundreds of MB; in 4 KiB pages, filling them costs a page fault per page and each search
// hit costs address-translation misses. Blocks of at least kLargeArrayBytes are mapped on their
// own, 2 MiB-aligned, and marked for transparent huge pages (the system gives them only where
// asked: its setting is usually "madvise"); smaller blocks come from operator new.
#include <cstddef>
#include <new>

namespace varkon::core {

inline constexpr size_t kLargeArrayBytes = size_t(4) << 20;

// A block of `bytes` (>= kLargeArrayBytes) on its own 2 MiB-aligned mapping; nullptr when none.
void* MapLargeArray(size_t bytes);
void UnmapLargeArray(void* p, size_t bytes);

template <class T>
struct LargeArrayAllocator {
    using value_type = T;
    LargeArrayAllocator() = default;
    template <class U>
    LargeArrayAllocator(const LargeArrayAllocator<U>&) {}

    T* allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        const size_t bytes = n * sizeof(T);
        if (bytes >= kLargeArrayBytes) {
            if (void* p = MapLargeArray(bytes)) return static_cast<T*>(p);
            throw std::bad_alloc();
        }
        return static_cast<T*>(::operator new(bytes, std::align_val_t(alignof(T))));
    }
    void deallocate(T* p, size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes >= kLargeArrayBytes) UnmapLargeArray(p, bytes);
        else ::operator delete(p, std::align_val_t(alignof(T)));
    }
    template <class U>
    bool operator==(const LargeArrayAllocator<U>&) const { return true; }
};

}  // namespace varkon::core
