#pragma once
// Vendor compressed 16-bit pixel data: GE Genesis codes (with an optional line table) and the
// delta/run stream.
#include <cstdint>
#include <istream>
#include <span>

#include "imageio/decoders.h"

namespace varkon::imageio {

// GE Genesis: `data` holds the compressed bytes, `lineTable` the 4-byte entries (first pixel,
// length; big-endian signed 16-bit) of each row, or is empty when there is none. Writes at most
// rows x columns values; returns false (and says "Error with GE Genesis compression.") when the
// data ends first. Values not reached keep what the buffer held.
bool DecodeGEGenesisBytes(std::span<const uint8_t> data, std::span<const uint8_t> lineTable,
                          std::span<int16_t> buffer, int columns, int rows, const Notifier& notifier = {});

// The same on the open file: the compressed data starts at dataOffset and runs to the end of the
// file; lineTableOffset 0 means no line table. A line table outside the file throws ImageIOError.
bool DecodeGEGenesis(std::istream& file, std::span<int16_t> buffer, int64_t dataOffset, int columns, int rows,
                     int64_t lineTableOffset, const Notifier& notifier = {});

// Delta/run stream (value count, stream type 1 to 4, first value, codes). When the count of
// values times 2 equals byteCount the values go straight to the buffer; otherwise the whole
// stream is decoded and byteCount bytes of frame `frameIndex` are copied out (only bytes that
// the stream holds). Values are stored in the machine's byte order. Returns false when the
// stream is malformed or ends early (what was decoded stays written).
bool DecodeDeltaRun16Bytes(std::span<const uint8_t> stream, std::span<uint8_t> buffer, int frameIndex,
                           int64_t byteCount);

// Reads dataSize bytes from the file's current position and decodes them as above.
bool DecodeDeltaRun16(std::istream& file, std::span<uint8_t> buffer, int64_t dataSize, int frameIndex,
                      int64_t byteCount);

}  // namespace varkon::imageio
