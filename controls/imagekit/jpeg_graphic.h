#pragma once
// The JPEG graphic: reads a baseline or progressive JPEG (8-bit grey or 24-bit colour) into the
// kit's image and writes 256-grey and true-colour images as JFIF files with a chosen quality,
// progressive and optimised coding, through libjpeg on the kit's streams.
#include "controls/imagekit/dib_graphic.h"

namespace varkon::imagekit {

// The message of every error raised inside the JPEG library; the library's own text goes to the
// kit's message hook and to EJpegError::Detail.
inline constexpr const char* kJpegLibraryError = "C RTL exit called(May be a jpeg decompress/compress error)";

class TJpegGraphic : public TDibGraphic {
public:
    std::unique_ptr<TDibGraphic> NewOfSameClass() const override { return std::make_unique<TJpegGraphic>(); }
    std::string ClassName() const override { return "TJpegGraphic"; }

    // FF D8 FF E0 and "JFIF" with a zero byte at 6; the stream's position is kept.
    bool IsValidFormat(TStream& Stream) override;
    // Reads the JPEG at the stream's position (the page is ignored).
    void LoadPage(TStream& Stream, int Page) override;
    void SaveToStream(TStream& Stream) override;

    uint8_t Quality = 80;
    bool Progressive = false;
    bool OptimizeCoding = false;
};

}  // namespace varkon::imagekit
