#pragma once
// Whether a received file holds a whole object. A store that fails part way can leave a file
// that already carries its UIDs but ends inside an element (the server writes data as it
// arrives and removes the file only after closing it); such a file must not be registered.
#include <cstdint>
#include <string>
#include <string_view>

#include "index/index_texts.h"

namespace varkon::dorrit {

enum class ObjectState {
    Complete,  // preamble, meta group and data set, the last element ending exactly at the end
    Cut,       // a DICOM file that ends inside an element or a sequence
    NoPixelData,  // whole, but an image data set (Rows) without pixel data: the end of a file
                  // cut just before its pixel data, or an object sent so
    Unreadable,  // gone, not readable, or no "DICM" file at all
};

// Walks every element of the file (values are skipped, not read): each value's length must
// fit in what is left of the file, sequences and encapsulated pixel data must be closed, and
// the last element must end exactly at the end of the file. A data set that describes an
// image (Rows) but holds no pixel data is told apart: it is never filed either. A deflated data set is inflated and its
// stream must be whole.
ObjectState CheckReceivedObject(const std::string& path);
// The same for a file image held in memory.
ObjectState CheckObjectBytes(std::string_view bytes);
// The same for a file opened for filing (from its bytes when it was read whole).
ObjectState CheckObjectSource(const core::ObjectSource& source);

}  // namespace varkon::dorrit
