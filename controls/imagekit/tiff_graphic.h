#pragma once
// The TIFF graphic: reads one page (or all pages) of a TIFF file into the kit's image and writes
// or appends the image as a TIFF page, through libtiff on the kit's streams. Seven compression
// settings, checked against the image type; nine standard text tags and twenty private text tags
// (40000 to 40019).
#include <array>

#include "controls/imagekit/dib_graphic.h"

namespace varkon::imagekit {

// Compression settings.
enum : uint8_t {
    tcNone = 0,
    tcPackBits = 1,
    tcCcittG3_1D = 2,
    tcCcittG3_2D = 3,
    tcCcittG4 = 4,
    tcZLib = 5,
    tcJpeg = 6,
};
std::string CompressionName(uint8_t setting);  // "None", "Packbits", ...; throws for others
// Whether the setting may be used for the image type.
bool CompressionAllowed(uint8_t imageType, uint8_t setting);

class TCustomTiffTag {
public:
    bool Readable = false;
    bool Writable = false;
    std::string Value;
};

constexpr int kUserTagCount = 20;
constexpr uint32_t kFirstUserTag = 40000;

// Makes the private tags known to libtiff (once per process); the graphic does it itself, the
// program also calls it at start.
void RegisterTiffUserTags();

class TTiffGraphic : public TDibGraphic {
public:
    TTiffGraphic();
    std::unique_ptr<TDibGraphic> NewOfSameClass() const override { return std::make_unique<TTiffGraphic>(); }
    std::string ClassName() const override { return "TTiffGraphic"; }

    bool IsValidFormat(TStream& Stream) override;
    int GetPageCount(TStream& Stream) override;
    void LoadPage(TStream& Stream, int Page) override;
    void SaveToStream(TStream& Stream) override;
    void AppendToStream(TStream& Stream) override;
    void NewImage(int Width, int Height, uint8_t ImageType, const TLogPalette* Palette, uint16_t XDotsPerInch,
                  uint16_t YDotsPerInch) override;
    void Assign(const TDibGraphic* Source) override;

    uint8_t Compression() const { return compression_; }
    // Refused with EPravaneError when the image type does not allow the setting.
    void SetCompression(uint8_t Setting);
    int RowsPerStrip = 2147483647;
    uint8_t JpegQuality = 0;  // 0: the library's default quality

    std::string DocumentName, ImageDescription, Make, Model, PageName, Software, DateTime, Artist,
        HostComputer;
    std::array<TCustomTiffTag, kUserTagCount> UserTags;

private:
    void LoadTiff(TStream& Stream, int Page);
    void WriteTiff(TStream& Stream, const char* Mode);
    uint8_t compression_ = tcNone;
};

}  // namespace varkon::imagekit
