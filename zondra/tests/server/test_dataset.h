/*
 * Builds DICOM elements in memory, so a test needs neither a file nor a parser. The typed setters
 * turn a value into bytes and hand them to set(), which keeps one element per tag in a TList. The
 * destructor frees each value and element before the list that points to them. list() lends the
 * pointer and ownership stays here, so callers must not free it.
 */
#pragma once
// A data set built by hand for tests: an element list that frees itself.
#include <cstdlib>
#include <cstring>
#include <string>

#include "zondra/data_element.h"
#include "zondra/zlist.h"

namespace varkon::zondra::testing {

class DataSet {
public:
    DataSet() : list_(TList_New()) {}
    ~DataSet() {
        for (int i = 0; i < TList_Count(list_); ++i) {
            auto* e = static_cast<DataElement*>(TList_Get(list_, i));
            std::free(e->Value);
            std::free(e);
        }
        TList_Free(list_);
    }
    DataSet(const DataSet&) = delete;
    DataSet& operator=(const DataSet&) = delete;
    // The source gets a new empty list, so its destructor does not free elements that now belong
    // here.
    DataSet(DataSet&& o) noexcept : list_(o.list_) { o.list_ = TList_New(); }

    // Sets (replaces or appends) an element; texts are padded to even length as DICOM wants.
    void text(uint16_t g, uint16_t e, const char* vr, std::string v) {
        if (v.size() % 2) v += (std::strcmp(vr, "UI") == 0) ? '\0' : ' ';
        set(g, e, vr, v);
    }
    void us(uint16_t g, uint16_t e, uint16_t v) {
        // Low byte first, as in little endian: 0x0102 is stored as 02 01.
        std::string b{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
        set(g, e, "US", b);
    }
    void set(uint16_t g, uint16_t e, const char* vr, const std::string& bytes) {
        DataElement* el = nullptr;
        for (int i = 0; i < TList_Count(list_); ++i) {
            auto* x = static_cast<DataElement*>(TList_Get(list_, i));
            if (x->Group == g && x->Element == e) el = x;
        }
        if (!el) {
            el = static_cast<DataElement*>(std::calloc(1, sizeof(DataElement)));
            TList_Add(list_, el);
        }
        // A new element comes from calloc with a null Value, which free() ignores.
        std::free(el->Value);
        el->Group = g;
        el->Element = e;
        std::memcpy(el->VR, vr, 2);
        el->Length = static_cast<uint32_t>(bytes.size());
        el->Value = nullptr;
        if (!bytes.empty()) {
            el->Value = static_cast<uint8_t*>(std::malloc(bytes.size()));
            std::memcpy(el->Value, bytes.data(), bytes.size());
        }
    }
    TList* list() const { return list_; }

private:
    TList* list_;
};

}  // namespace varkon::zondra::testing
