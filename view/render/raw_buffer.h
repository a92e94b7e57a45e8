#pragma once
// Pixel buffers that are sized and then filled whole (a frame read from its file, a picture
// mapped or resampled into): sizing them leaves their new elements as they come, where a plain
// vector would clear them first. Clearing a new buffer touches each of its pages only for the
// fill to write them again; on the first picture of a view those pages are all new, and each
// costs a fault at its first touch.
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace varkon::view::render {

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
};

// resize() on it does not clear what it adds; assign(n, value) and the like still fill.
template <class T>
using RawVector = std::vector<T, UninitialisedAllocator<T>>;

}  // namespace varkon::view::render
