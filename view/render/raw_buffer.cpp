#include "view/render/raw_buffer.h"

#include <algorithm>
#include <mutex>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARKON_POISON_KEPT 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VARKON_POISON_KEPT 1
#endif
#ifdef VARKON_POISON_KEPT
#include <sanitizer/asan_interface.h>
#endif

namespace varkon::view::render {

namespace {

constexpr std::size_t kSmallestKept = 64 * 1024;
// Enough for the frames, pictures and work buffers of a screen of views of 512 x 512 images.
constexpr std::size_t kMostKept = 48u << 20;

// A kept block is no buffer's: the address sanitizer is told, so that a use of it is still caught.
void markKept(void* p, std::size_t bytes, bool kept) {
#ifdef VARKON_POISON_KEPT
    if (kept) ASAN_POISON_MEMORY_REGION(p, bytes);
    else ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#else
    (void)p, (void)bytes, (void)kept;
#endif
}

struct Kept {
    void* Block;
    std::size_t Bytes;
};

struct Store {
    std::mutex Lock;
    std::vector<Kept> Blocks;  // the most recently given back last
    std::size_t Bytes = 0;
};

// Never destroyed: buffers of objects destroyed at exit still give their blocks back to it.
Store& store() {
    static Store* s = new Store;
    return *s;
}

}  // namespace

void* TakePixelMemory(std::size_t bytes) {
    if (bytes >= kSmallestKept) {
        Store& s = store();
        std::lock_guard lock(s.Lock);
        for (auto k = s.Blocks.rbegin(); k != s.Blocks.rend(); ++k) {
            if (k->Bytes != bytes) continue;
            void* block = k->Block;
            s.Bytes -= bytes;
            s.Blocks.erase(std::next(k).base());
            markKept(block, bytes, false);
            return block;
        }
    }
    return ::operator new(bytes);
}

void GivePixelMemory(void* block, std::size_t bytes) {
    if (!block) return;
    if (bytes < kSmallestKept || bytes > kMostKept) {
        ::operator delete(block);
        return;
    }
    Store& s = store();
    std::vector<Kept> dropped;
    {
        std::lock_guard lock(s.Lock);
        markKept(block, bytes, true);
        s.Blocks.push_back({block, bytes});
        s.Bytes += bytes;
        // The oldest go first.
        std::size_t n = 0;
        while (s.Bytes > kMostKept && n < s.Blocks.size()) s.Bytes -= s.Blocks[n++].Bytes;
        dropped.assign(s.Blocks.begin(), s.Blocks.begin() + std::ptrdiff_t(n));
        s.Blocks.erase(s.Blocks.begin(), s.Blocks.begin() + std::ptrdiff_t(n));
    }
    for (const Kept& k : dropped) {
        markKept(k.Block, k.Bytes, false);
        ::operator delete(k.Block);
    }
}

std::size_t KeptPixelMemory() {
    Store& s = store();
    std::lock_guard lock(s.Lock);
    return s.Bytes;
}

}  // namespace varkon::view::render
