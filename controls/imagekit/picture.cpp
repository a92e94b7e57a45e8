/*
 * Keeps a process-wide list of graphic classes by file extension and uses it to load and save
 * pictures. Registration appends to the list and lookup walks it from the back, so a newer entry
 * hides an older one until the extension is unregistered, which removes both. The list is shared
 * by all callers and guarded by one mutex.
 */
#include "controls/imagekit/picture.h"

#include <algorithm>
#include <mutex>

#include "controls/imagekit/jpeg_graphic.h"
#include "controls/imagekit/tiff_graphic.h"

namespace varkon::imagekit {

namespace {

std::mutex g_mutex;
// Callers hold g_mutex for as long as they use the returned reference.
std::vector<TFileFormat>& formats() {
    static std::vector<TFileFormat> f;
    return f;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

std::string extensionOf(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    // A dot before the last slash belongs to a directory: "/a.b/c" has no extension, while
    // "/a.b/c.tif" gives "TIF".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return upper(fileName.substr(dot + 1));
}

TGraphicFactory factoryFor(const std::string& fileName) {
    const std::string ext = extensionOf(fileName);
    std::lock_guard lock(g_mutex);
    auto& f = formats();
    // The factory is returned by value, so the caller runs it after the lock is released.
    for (auto it = f.rbegin(); it != f.rend(); ++it)
        if (it->Extension == ext) return it->Create;
    throw EPravaneError("Unknown picture file extension (." + ext + ")");
}

}  // namespace

void RegisterFileFormat(const std::string& extension, const std::string& description, TGraphicFactory factory) {
    std::lock_guard lock(g_mutex);
    formats().push_back({upper(extension), description, std::move(factory)});
}

void UnregisterFileFormat(const std::string& extension) {
    const std::string ext = upper(extension);
    std::lock_guard lock(g_mutex);
    std::erase_if(formats(), [&](const TFileFormat& f) { return f.Extension == ext; });
}

std::vector<TFileFormat> RegisteredFormats() {
    std::lock_guard lock(g_mutex);
    return {formats().rbegin(), formats().rend()};
}

void RegisterKitFormats() {
    RegisterTiffUserTags();
    (void)DefaultPalette(itColor256);  // the palettes are made once, here at the latest
    auto tiff = [] { return std::make_unique<TTiffGraphic>(); };
    auto jpeg = [] { return std::make_unique<TJpegGraphic>(); };
    RegisterFileFormat("TIF", "TIFF file", tiff);
    RegisterFileFormat("TIFF", "TIFF file", tiff);
    RegisterFileFormat("JPG", "JPEG", jpeg);
    RegisterFileFormat("JPEG", "JPEG", jpeg);
}

void UnregisterKitFormats() {
    for (const char* e : {"TIF", "TIFF", "JPG", "JPEG"}) UnregisterFileFormat(e);
}

void TPicture::LoadFromFile(const std::string& fileName) {
    // The old image goes first, so a failed lookup or load leaves the picture empty.
    graphic_.reset();
    auto g = factoryFor(fileName)();
    g->LoadFromFile(fileName);
    graphic_ = std::move(g);
}

void TPicture::SaveToFile(const std::string& fileName) {
    if (!graphic_) throw EPravaneError("There is no picture to save");
    auto g = factoryFor(fileName)();
    // With the same class the held graphic writes itself, using its own settings; otherwise its
    // image is first converted through Assign into the new graphic.
    if (g->ClassName() == graphic_->ClassName()) return graphic_->SaveToFile(fileName);
    g->Assign(graphic_.get());
    g->SaveToFile(fileName);
}

void TPicture::LoadFromClipboard() {
    auto g = std::make_unique<TDibGraphic>();
    g->LoadFromClipboard();
    graphic_ = std::move(g);
}

}  // namespace varkon::imagekit
