#pragma once
// The program's picture: it loads and saves a file through the graphic class registered for the
// file's extension (the most recent registration wins), and takes bitmaps from the clipboard.
// The image-format kit registers its TIFF and JPEG graphics at program start.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/imagekit/dib_graphic.h"

namespace varkon::imagekit {

using TGraphicFactory = std::function<std::unique_ptr<TDibGraphic>()>;

struct TFileFormat {
    std::string Extension;  // upper case, no dot
    std::string Description;
    TGraphicFactory Create;
};

// Registers a format for an extension (stored upper case); a later registration of the same
// extension takes precedence.
void RegisterFileFormat(const std::string& extension, const std::string& description, TGraphicFactory factory);
void UnregisterFileFormat(const std::string& extension);
// The formats as a file dialog filter would list them, most recent first.
std::vector<TFileFormat> RegisteredFormats();

// Registers the TIFF ("TIF", "TIFF": "TIFF file") and JPEG ("JPG", "JPEG": "JPEG") graphics and
// makes the private TIFF tags known; UnregisterKitFormats removes them again.
void RegisterKitFormats();
void UnregisterKitFormats();

class TPicture {
public:
    // Throws EPravaneError for an extension no graphic is registered for; on any error the
    // picture keeps no image.
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);
    void LoadFromClipboard();
    TDibGraphic* Graphic() const { return graphic_.get(); }
    void SetGraphic(std::unique_ptr<TDibGraphic> g) { graphic_ = std::move(g); }

private:
    std::unique_ptr<TDibGraphic> graphic_;
};

}  // namespace varkon::imagekit
