#pragma once
// The scanner's TIFF reader: uncompressed baseline TIFF (8-byte header, a chain of image file
// directories, strips). Every directory's strips also go to a raw output file; grey images give
// only their size (their values are the raw file's), which is also written into the scanner's
// INI file. Offsets and counts from the file are checked against the file: a directory chain
// that leaves the file or comes back ends, strips beyond the file are a read error, and nothing
// is allocated beyond the file's size.
#include <QImage>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace varkon::exchange {

struct TiffEntry {
    uint16_t Tag = 0, Type = 0;
    uint32_t Count = 0, Value = 0;
};

class TFileTiff;

class TGraphicTiff {
public:
    explicit TGraphicTiff(TFileTiff& owner) : Owner(owner) {}
    TFileTiff& Owner;
    uint16_t EntryCount = 0;
    bool ReadError = false;
    std::vector<TiffEntry> Entries;
    uint32_t NextOffset = 0;
    std::vector<std::pair<uint32_t, uint32_t>> Strips;  // offset, byte count
    size_t StripCount() const { return Strips.size(); }
    // The last entry with that tag, or null.
    const TiffEntry* FindEntry(uint16_t tag) const;
    const std::pair<uint32_t, uint32_t>* GetStrip(size_t index) const;
    // Reads the directory at offset; false when it does not lie inside the file.
    void ReadDirectory(uint32_t offset);
};

class TFileTiff {
public:
    std::string FileName;
    uint64_t FileSize = 0;
    bool IntelOrder = true;
    bool Valid = false;
    std::vector<std::unique_ptr<TGraphicTiff>> Directories;
    std::vector<uint8_t> Bytes;  // the file's content

    // A name of a file that does not exist is created with an empty header first.
    void SetFileName(const std::string& name);
    // The same over bytes held in memory (no file is made).
    void SetBytes(std::vector<uint8_t> bytes);
    size_t Count() const { return Directories.size(); }
    TGraphicTiff* GetDirectory(size_t index) const { return index < Directories.size() ? Directories[index].get() : nullptr; }

    // Reading inside the file: false when [offset, offset + n) is not inside it.
    bool Read(uint64_t offset, void* target, size_t n) const;
    uint16_t U16(const uint8_t* p) const;
    uint32_t U32(const uint8_t* p) const;

private:
    void parse();
};

struct TiffReadOptions {
    std::string RawFile;     // every strip buffer read is written here (empty: none)
    std::string ScannerIni;  // the grey image's size goes here ([SCANNER STATUS]); empty: none
    std::function<void(const std::string& message)> Message;
};

// Reads every directory into the picture (each replaces the one before). For grey images the
// picture only has the size (Format_Grayscale8, not drawn). False when nothing could be read.
bool ReadTiffToBitmap(const std::string& FileName, QImage& Bitmap, const TiffReadOptions& options);
bool ReadTiffToBitmap(TFileTiff& file, QImage& Bitmap, const TiffReadOptions& options);

}  // namespace varkon::exchange
