#pragma once
// Pixel buffers that are sized and then filled whole (a frame read from its file, a picture
// mapped or resampled into): sizing them leaves their new elements as they come, where a plain
// vector would clear them first. Clearing a new buffer touches each of its pages only for the
// fill to write them again; on the first picture of a view those pages are all new, and each
// costs a fault at its first touch.
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace varkon::view::render {

// The memory of pixel buffers. A block of 64 KiB or more that is given back is kept (the most
// recent ones, up to a bound) and handed out again for a buffer of the same size: a view made
// for the next study takes pages the views before it used instead of new ones, whose first touch
// each costs a fault, however the heap happens to stand. Smaller blocks go to the heap as they
// are. Safe from any thread.
void* TakePixelMemory(std::size_t bytes);
void GivePixelMemory(void* block, std::size_t bytes);
// What is kept now, in bytes (tests).
std::size_t KeptPixelMemory();

template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    // A value given is constructed as given; an element made without one is left as it comes.
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    T* allocate(std::size_t n) { return static_cast<T*>(TakePixelMemory(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { GivePixelMemory(p, n * sizeof(T)); }
};

// resize() on it does not clear what it adds; assign(n, value) and the like still fill.
template <class T>
using RawVector = std::vector<T, UninitialisedAllocator<T>>;

}  // namespace varkon::view::render
