/*
 * Turns the raw output of two scanner programs into DICOM objects and notes exposures in an SQLite
 * journal. MakeOrexObject takes its facts from an INI file, MakeXcanObject from a TIFF and a text
 * file of keys and values. Both start from scannerDefaults, check that the raw file is long
 * enough, and hand writeObject a callback that delivers the pixel rows. AppendJournalRecord writes
 * only to an existing file, so CreateJournalDatabase has to come first where a journal is wanted.
 */
#include "exchange/import/scanner_import.h"
#include "platform/write_road.h"

#include <sqlite3.h>

#include <QDateTime>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "index/text_numbers.h"
#include "exchange/import/import_objects.h"
#include "exchange/import/tiff_reader.h"
#include "imageio/sc_writer.h"
#include "platform/ini.h"
#include "platform/numtext.h"
#include "platform/text1252.h"
#include "platform/process.h"
#include "platform/text_lines.h"

namespace varkon::exchange {

namespace fs = std::filesystem;

namespace {

// The image header of a 16-bit grey scanner object; the caller sets size, window, bits and the
// scan's own values.
void scannerDefaults(imageio::DICOMdata& d) {
    imageio::InitDICOMdata(d);
    d.FrameCount = 1;
    d.ImageStart = 0;
    d.LittleEndian = 1;
    d.BitsAllocated = 16;
    d.SamplesPerPixel = 1;
    d.PlanarConfiguration = 0;
    d.RescaleSlope = 1.0f;
    d.RescaleIntercept = 0.0f;
}

// Leaves out untouched when the text is no number.
bool number(const std::string& text, double& out) {
    const auto v = platform::parseFloat(platform::trimBlanks(text));
    if (!v) return false;
    out = *v;
    return true;
}

// The header, then `bytes` of pixel data from the rows the callback gives (each row once, in
// the object's order). The object is removed again when anything fails.
template <class RowSource>
bool writeObject(const std::string& target, const imageio::DICOMdata& d, size_t rowBytes, RowSource nextRow) {
    int32_t headerSize = 0;
    // Made beside the target and named when whole: a scan cut by a full disc leaves no object.
    platform::BesideFile beside(target);
    if (beside.Error() || !imageio::WriteSecondaryCapture(beside.Name(), d, headerSize, true)) return false;
    // Opened for appending, since the header is already in the file and the rows have to follow
    // it.
    std::ofstream out(beside.Name(), std::ios::binary | std::ios::app);
    std::vector<char> row(rowBytes);
    for (int y = 0; y < d.Rows && out; ++y) {
        if (!nextRow(y, row.data())) {
            // A row that cannot be read marks the stream as failed, so Commit is told the same as
            // after a failed write.
            out.setstate(std::ios::failbit);
            break;
        }
        out.write(row.data(), std::streamsize(rowBytes));
    }
    // Closed before its state is read: the last buffered bytes are written here, and a full disc
    // may show only now.
    out.close();
    return beside.Commit(static_cast<bool>(out)) == 0;
}

}  // namespace

// Reports whether the program ran, not whether it scanned: an exit code other than -1 counts as
// success. MakeOrexObject reads the outcome of the scan from the INI file.
bool RunInterfaceProgram(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The user works in the program's own window for as long as the scan takes.
    const auto r = platform::runProcess(argv, std::chrono::hours(24), {}, {}, fs::path(program).parent_path().string());
    return r.exitCode != -1;
}

// A scan not reported as done, or one with unusable values, gives an empty outcome; a raw file
// that is too short or cannot be opened gives InputTooSmall.
ScanOutcome MakeOrexObject(const std::string& iniFile, const std::string& target) {
    std::error_code ec;
    if (!fs::is_regular_file(iniFile, ec)) return {};
    platform::IniFile ini(iniFile);
    const std::string raw = ini.readString("SCAN INIT", "Image Path");
    if (!ini.readBool("SCANNER STATUS", "Scan Success", false) || raw.empty()) return {};
    imageio::DICOMdata d;
    scannerDefaults(d);
    const int64_t columns = ini.readInteger("SCANNER STATUS", "Image Width", 0);
    const int64_t rows = ini.readInteger("SCANNER STATUS", "Image Height", 0);
    // DICOM holds rows and columns as unsigned 16-bit numbers, hence 65535. The test runs on the
    // 64-bit values, before they are narrowed.
    if (columns <= 0 || rows <= 0 || columns > 65535 || rows > 65535) return {};
    d.Columns = int32_t(columns);
    d.Rows = int32_t(rows);
    d.WindowWidth = int32_t(ini.readInteger("SCANNER STATUS", "Width", 0));
    d.WindowCenter = int32_t(ini.readInteger("SCANNER STATUS", "Center", 0));
    d.SeriesDescription = ini.readString("SCANNER STATUS", "Sub organ");
    d.BodyPartExamined = ini.readString("SCANNER STATUS", "Organ");
    double px = 0, py = 0;
    // A value that is not a number (or 0, which would divide by zero) ends the scan's processing.
    if (!number(ini.readString("SCANNER STATUS", "biXPelsPerMeter", "1000"), px) ||
        !number(ini.readString("SCANNER STATUS", "biYPelsPerMeter", "1000"), py) || px <= 0 || py <= 0)
        return {};
    // From pixels per metre to millimetres per pixel: 5000 gives 1000 / 5000 = 0.2 mm, and the
    // default of 1000 gives 1 mm.
    d.PixelSpacingX = 1000.0 / px;
    d.PixelSpacingY = 1000.0 / py;
    d.BitsStored = 12;
    d.KVP = 0;
    const size_t rowBytes = size_t(columns) * 2;
    const uint64_t need = uint64_t(rowBytes) * uint64_t(rows);
    d.PixelDataLength = int32_t(need);
    const auto have = fs::file_size(raw, ec);
    // On an error file_size returns the largest possible value, which would pass the size test, so
    // ec is asked as well. A longer file is accepted.
    if (ec || have < need) return {"", {ImportFault::InputTooSmall}};
    std::ifstream in(raw, std::ios::binary);
    if (!in) return {"", {ImportFault::InputTooSmall}};
    // The raw file keeps the bottom row first: its last row is the object's first.
    const bool ok = writeObject(target, d, rowBytes, [&](int y, char* row) {
        // With 4 rows, row 0 of the object is read at 3 row lengths and row 3 at offset 0.
        in.seekg(std::streamoff((rows - 1 - y) * int64_t(rowBytes)));
        return bool(in.read(row, std::streamsize(rowBytes)));
    });
    return ok ? ScanOutcome{target, {}} : ScanOutcome{};
}

// Takes a key line and the line after it as its value. A file that cannot be read leaves the
// header alone and counts as success; false means that a value which must be a number is none, and
// fields set before it stay changed.
bool ReadXcanExposure(const std::string& file, imageio::DICOMdata& d) {
    std::vector<std::string> lines;
    if (!platform::readTextLines(file, lines)) return true;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string key = platform::trimBlanks(lines[i]);
        const std::string value = platform::trimBlanks(lines[i + 1]);
        double v = 0;
        auto decimal = [&](auto& field) {
            if (!number(value, v)) return false;
            field = static_cast<std::remove_reference_t<decltype(field)>>(v);
            return true;
        };
        // Text fields cannot fail. A line that is no known key moves on by one line, a known key
        // by two, so unknown entries do not upset the pairing.
        bool ok = true;
        if (key == "[Body Part Examined]") d.BodyPartExamined = value;
        else if (key == "[View Position]") d.ViewPosition = value;
        else if (key == "[KVP]") ok = decimal(d.KVP);
        else if (key == "[Current mA]") ok = decimal(d.XRayTubeCurrent);
        else if (key == "[Pixel Pitch mm]") {
            ok = decimal(d.PixelSpacingX);
            d.PixelSpacingY = d.PixelSpacingX;
        } else if (key == "[Body Thickness]") d.BodyPartThickness = value;
        else if (key == "[Duration msec]") d.ExposureTime = value;
        else if (key == "[Focal Spot mm]") ok = decimal(d.FocalSpot);
        else if (key == "[Dose indicator]") ok = decimal(d.Sensitivity);
        else if (key == "[Dose dGy*cm*cm]") d.AreaDoseProduct = value;
        else continue;
        if (!ok) return false;
        ++i;  // the value line is no key
    }
    return true;
}

// Uses the TIFF for size, format and byte order, dx.ini for the exposure and dx.raw for the pixel
// values. The folder has to end with a slash, because the names are joined to it directly.
ScanOutcome MakeXcanObject(const std::string& spoolFolder, const std::string& scannerIni, const std::string& target) {
    const std::string tif = spoolFolder + "dx.tif", ini = spoolFolder + "dx.ini", raw = spoolFolder + "dx.raw";
    std::error_code ec;
    if (!fs::is_regular_file(tif, ec) || !fs::is_regular_file(ini, ec)) return {};
    std::string reason;
    TiffReadOptions options;
    options.RawFile = raw;
    options.ScannerIni = scannerIni;
    options.Message = [&](const std::string& m) { reason = m; };
    TFileTiff file;
    file.SetFileName(tif);
    QImage bitmap;
    if (!ReadTiffToBitmap(file, bitmap, options) || bitmap.isNull()) return {"", {ImportFault::ScanUnreadable, tif, reason}};
    // The object is made of the strips as 16-bit grey values: a colour or bilevel picture read
    // that way would be noise.
    if (bitmap.format() != QImage::Format_Grayscale8)
        return {"", {ImportFault::ScanNotGrey, tif}};
    // Noted before the file's bytes are dropped, as the rows are copied later. In a Motorola file
    // the value 0x1234 lies as 12 34 and is written as 34 12.
    const bool motorola = !file.IntelOrder;
    file.SetBytes({});  // the file's bytes are not needed any more

    imageio::DICOMdata d;
    scannerDefaults(d);
    if (!ReadXcanExposure(ini, d)) return {};
    d.Columns = bitmap.width();
    d.Rows = bitmap.height();
    d.WindowWidth = 65536;
    d.WindowCenter = 32767;
    d.BitsStored = 16;
    d.IsSigned = false;
    // The standard's class for computed radiography images.
    d.SOPClassUID = "1.2.840.10008.5.1.4.1.1.1";
    const size_t rowBytes = size_t(d.Columns) * 2;
    const uint64_t need = uint64_t(rowBytes) * uint64_t(d.Rows);
    d.PixelDataLength = int32_t(need);
    const auto have = fs::file_size(raw, ec);
    if (ec || have < need) return {"", {ImportFault::InputTooSmall}};
    std::ifstream in(raw, std::ios::binary);
    const bool ok = writeObject(target, d, rowBytes, [&](int, char* row) {
        // Read one after the other without seeking, which relies on writeObject asking for the
        // rows in order. A file that did not open fails at the first read.
        if (!in.read(row, std::streamsize(rowBytes))) return false;
        // The strips hold the file's byte order; the object is little-endian.
        if (motorola)
            for (size_t k = 0; k + 1 < rowBytes; k += 2) std::swap(row[k], row[k + 1]);
        return true;
    });
    return ok ? ScanOutcome{target, {}} : ScanOutcome{};
}

namespace {

// The column names have to agree with the INSERT in AppendJournalRecord.
const char* const kJournalTable =
    "CREATE TABLE IF NOT EXISTS Journal (\"Date\" TEXT, \"Organ\" TEXT, \"View Position\" TEXT, "
    "\"Body Thickness\" INTEGER, \"Current mA\" INTEGER, \"KVP\" INTEGER, \"Duration\" INTEGER, "
    "\"Signature\" TEXT, \"Dose Indicator\" REAL, \"Dose\" REAL)";

// Closes the connection on every way out of the function, also after a failed open, for which
// SQLite usually still hands back a handle.
struct Db {
    sqlite3* h = nullptr;
    ~Db() {
        if (h) sqlite3_close(h);
    }
};

}  // namespace

// Can be called again on an existing journal: the table is made only when missing, and its rows
// stay.
bool CreateJournalDatabase(const std::string& databaseFile) {
    Db db;
    if (sqlite3_open_v2(databaseFile.c_str(), &db.h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return false;
    return sqlite3_exec(db.h, kJournalTable, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Returns true without writing when there is no journal file, so keeping one is optional. Throws
// when thickness or dose is no number, and returns false with error set when SQLite fails.
bool AppendJournalRecord(const std::string& databaseFile, const imageio::DICOMdata& d, const std::string& signature,
                         std::string& error) {
    std::error_code ec;
    if (!fs::is_regular_file(databaseFile, ec)) return true;
    // The values are converted before the database is touched: a value that must be a number
    // and is not fails the object, and no half row is written.
    const auto thickness = platform::parseInt(platform::trimBlanks(d.BodyPartThickness));
    const auto dose = platform::parseFloat(platform::trimBlanks(d.AreaDoseProduct));
    if (!thickness) throw std::runtime_error("Body thickness is not a number: " + d.BodyPartThickness);
    if (!dose) throw std::runtime_error("Dose is not a number: " + d.AreaDoseProduct);

    Db db;
    if (sqlite3_open_v2(databaseFile.c_str(), &db.h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        error = db.h ? sqlite3_errmsg(db.h) : "cannot open " + databaseFile;
        return false;
    }
    // Waits up to 5 seconds for another connection's lock before the insert fails as busy.
    sqlite3_busy_timeout(db.h, 5000);
    sqlite3_stmt* st = nullptr;
    const char* sql =
        "INSERT INTO Journal (\"Date\", \"Organ\", \"View Position\", \"Body Thickness\", \"Current mA\", \"KVP\", "
        "\"Duration\", \"Signature\", \"Dose Indicator\", \"Dose\") VALUES (?,?,?,?,?,?,?,?,?,?)";
    if (sqlite3_prepare_v2(db.h, sql, -1, &st, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db.h);
        return false;
    }
    const std::string now = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss").toStdString();
    // SQLITE_TRANSIENT makes SQLite copy the text, as a string passed in may be gone before the
    // statement runs.
    auto text = [&](int i, const std::string& s) { sqlite3_bind_text(st, i, s.c_str(), int(s.size()), SQLITE_TRANSIENT); };
    text(1, now);
    // Values read back from an object carry their even-length padding.
    text(2, platform::trimBlanks(d.BodyPartExamined));
    text(3, platform::trimBlanks(d.ViewPosition));
    sqlite3_bind_int64(st, 4, *thickness);
    sqlite3_bind_int64(st, 5, platform::delphiRound(d.XRayTubeCurrent));
    sqlite3_bind_int64(st, 6, platform::delphiRound(d.KVP));
    sqlite3_bind_int64(st, 7, core::ExtractDigitsToInt(d.ExposureTime));
    text(8, signature);
    sqlite3_bind_double(st, 9, d.Sensitivity);
    sqlite3_bind_double(st, 10, *dose);
    const bool ok = sqlite3_step(st) == SQLITE_DONE;
    if (!ok) error = sqlite3_errmsg(db.h);
    // Finalised before db closes, since sqlite3_close refuses a connection that still has an open
    // statement. The error text is fetched earlier, while it still belongs to the insert.
    sqlite3_finalize(st);
    return ok;
}

}  // namespace varkon::exchange
