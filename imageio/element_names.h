#pragma once
#include <cstddef>
#include <cstdint>

namespace varkon::imageio {

struct ElementNameEntry {
    uint32_t key;  // group << 16 | element
    const char* name;
};

// Sorted by key. Names ending in "[" get the value offset and "]" appended.
extern const ElementNameEntry kElementNames[];
extern const size_t kElementNameCount;

}  // namespace varkon::imageio
