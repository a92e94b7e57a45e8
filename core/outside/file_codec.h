#pragma once
// The work behind the codec and JPEG 2000 libraries: DICOM files compressed to JPEG lossless,
// JPEG baseline, JPEG 2000 lossless or lossy, and decompressed from JPEG (lossless and baseline)
// and JPEG 2000 back to explicit VR little endian.
#include <cstdint>
#include <string>

namespace varkon::outside {

struct CodecOutcome {
    int32_t Code = 0;      // 0 done; 1 source not loaded, 2 no codec, 3 not saved, 5 unexpected
    std::string Message;   // for the caller's message buffer
};

inline constexpr const char* kJ2KLosslessSyntax = "1.2.840.10008.1.2.4.90";
inline constexpr const char* kJ2KSyntax = "1.2.840.10008.1.2.4.91";

// Kind 0 JPEG lossless, 1 JPEG baseline at quality 1..100 (8-bit samples), 3 JPEG 2000
// lossless, 4 JPEG 2000 at compression rate `value` (0 or 1: lossless). dest is written
// completely (through a temporary file and a rename) or not at all.
CodecOutcome EncodeDicomFile(const std::string& source, const std::string& dest, int kind, int value);
CodecOutcome DecodeDicomFile(const std::string& source, const std::string& dest);

// JPEG 2000 code streams of one frame (raw code stream, or a JP2 file). Samples are
// interleaved; 8-bit samples take one byte, wider ones one little-endian 16-bit word.
bool EncodeJ2KFrame(const uint8_t* samples, int width, int height, int components, int bitsAllocated,
                    int bitsStored, bool isSigned, int rate, std::string& stream, std::string& error);
bool DecodeJ2KFrame(const uint8_t* data, size_t size, int width, int height, int components,
                    int bitsAllocated, uint8_t* out, std::string& error);

// Copies text into a caller's message buffer of VARKON_CODEC_MESSAGE_SIZE bytes, cut to fit and
// zero-terminated; a null buffer is passed over.
void PutCodecMessage(char* buffer, const std::string& text);

}  // namespace varkon::outside
