#pragma once
// Image files for the view's tests, made at test time with the DICOM toolkit's tools.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace viewfix {

// Runs a tool; the test fails when it does not exit with 0.
bool run(const std::vector<std::string>& argv, std::string* output = nullptr);

struct Spec {
    int Rows = 4;
    int Columns = 4;
    int BitsAllocated = 16;
    int BitsStored = 16;
    int Samples = 1;
    bool Signed = false;
    int Frames = 1;
    std::string Photometric;  // empty: MONOCHROME2 or RGB by samples
    std::string SeriesUID = "1.2.826.0.1.3680043.9.7433.2.1";
    int Instance = 1;
    std::string PatientName = "Test^View";  // the bytes of (0010,0010)
    // Extra dump lines, e.g. "(0028,1050) DS [40]".
    std::vector<std::string> Extra;
    bool BigEndian = false;
};

// An uncompressed DICOM file made by dump2dcm from raw pixel bytes (little-endian words for
// 16-bit data). Gives the file's path.
std::filesystem::path make(const std::filesystem::path& dir, const std::string& name, const Spec& s,
                           const std::vector<uint8_t>& pixels);

std::vector<uint8_t> words(const std::vector<int>& v);

// A disc of Diameter millimetres on a field of Rows x Columns pixels, RowMm apart from row to
// row and ColumnMm from column to column, centred in the field. Stored values: 800 + x + y
// inside the disc, 100 + x outside; window 500 / 200 shows the disc white on black. `Size`
// names the pixel shape: "spacing" writes Pixel Spacing RowMm\ColumnMm, "ratio" only Pixel
// Aspect Ratio in tenths of a millimetre.
struct Disc {
    int Rows = 200, Columns = 144;
    double RowMm = 0.5, ColumnMm = 0.7, Diameter = 80;
    std::string Size = "spacing";  // "spacing", "imager" (Imager Pixel Spacing) or "ratio"
    bool inside(int x, int y) const;
    int value(int x, int y) const { return inside(x, y) ? 800 + x + y : 100 + x; }
};
std::filesystem::path makeDisc(const std::filesystem::path& dir, const std::string& name, const Disc& d);
std::vector<uint8_t> readFile(const std::filesystem::path& p);

// A PGM (P5, 8-bit) as written by dcm2pnm: width, height and the grey bytes.
bool readPgm(const std::filesystem::path& p, int& w, int& h, std::vector<uint8_t>& grey);

std::filesystem::path pydicom(const std::string& name);

// An enhanced CT of 4 x 8 pixels made by pydicom (without numpy), its rescale and window where
// `where` puts them: "shared" (the shared functional groups only), "frame" (each frame's own,
// alike), "top" (the top and other values in the shared groups) or "differ" (three frames: two
// with values of their own that differ, the third with none, over the shared groups'); every
// sequence of undefined length when `undefined`. Gives, per frame, what pydicom reads back: the
// window and the 32 values, each the frame's own rescale or window, else the shared groups',
// else the top's.
struct EnhancedFrame {
    int Centre = 0, Width = 0;
    std::vector<int> Values;
};
std::vector<EnhancedFrame> makeEnhancedCt(const std::filesystem::path& out, const std::string& where, bool undefined);

// The picture dcm2pnm renders from a file with the given options: PGM or PPM bytes, and the
// samples per pixel (1 or 3). The test fails when dcm2pnm fails or writes no such picture.
std::vector<uint8_t> rendered(const std::filesystem::path& file, const std::vector<std::string>& options,
                              int& samples);

// A palette of a PALETTE COLOR file: its descriptor, the table data as the file holds it, and
// the same entries as 8-bit colours, with the colour an index stands for (clamped to the table).
struct PaletteFixture {
    int count = 0, first = 0, bits = 16;
    std::array<std::vector<uint16_t>, 3> words;
    std::array<std::vector<uint8_t>, 3> entries;
    uint8_t colour(int c, int index) const;
};

// 16-bit entries from a rule for each colour; the 8-bit colours are their high bytes.
PaletteFixture wordPalette(int count, int first, const std::array<std::function<uint16_t(int)>, 3>& rule);

// The palettes the engine, widget and export tests share.
// 200 16-bit entries from index 10: 8-bit indices below 10 and past 209 are clamped.
PaletteFixture palette200From10();
// 256 8-bit entries packed two to a word, as 8 bits allocated store them.
PaletteFixture packedBytePalette();
// 700 16-bit entries from index 40000, above 32767, which the view holds offset; with 320
// indices on both sides of the table's start.
PaletteFixture palette700From40000();
std::vector<int> indicesAround40000();

// A PALETTE COLOR file of the layout s with the palette's descriptors and tables.
std::filesystem::path makePaletteFile(const std::filesystem::path& dir, const std::string& name, Spec s,
                                      const std::vector<uint8_t>& pixels, const PaletteFixture& p);

}  // namespace viewfix
