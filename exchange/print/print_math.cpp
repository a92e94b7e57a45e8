/*
 * Turns printer choices into page geometry and edits the list of images that fills the pages. A
 * film size text or a device page becomes a pixel size, which can be limited and divided into a
 * bitmap size, split into cells, and used to rescale an image's zoom to its cell. The page model
 * edits work in place on the caller's array, start at index 1 and treat an empty file name as a
 * free slot. Apart from constant tables and lists nothing is kept between calls, so results depend
 * on the arguments and, for printer choices, on the program folder's texts.
 */
#include "exchange/print/print_math.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/translate/translation.h"
#include "platform/numtext.h"
#include "platform/text1252.h"

namespace varkon::exchange {

// Captions read columns first: "2x3" is two columns and three rows.
const PrintLayout kPrintLayouts[10] = {{"1x1", 1, 1}, {"1x2", 1, 2}, {"2x1", 2, 1}, {"2x2", 2, 2}, {"2x3", 2, 3},
                                       {"3x2", 3, 2}, {"3x3", 3, 3}, {"3x4", 3, 4}, {"3x5", 3, 5}, {"4x5", 4, 5}};

// Each text has to pass ParseFilmSize, which takes a decimal fraction in the width but not in the
// height.
const char* const kFilmSizes[7] = {"8INX10IN", "8.5INX11IN", "10INX12IN", "10INX14IN",
                                   "11INX14IN", "14INX14IN", "14INX17IN"};

namespace {

// Hides the C library's round in this namespace, so sizes, cells and zooms share one rounding
// rule.
int round(double v) { return static_cast<int>(platform::delphiRound(v)); }

// Refuses the empty string too, so "8." fails on its missing fraction; signs and exponents fail as
// well.
bool allDigits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// For "8.5INX11IN" the X is at 5, so w is "8.5" and h is "11". Case and outer blanks do not
// matter.
std::optional<FilmInches> ParseFilmSize(const std::string& text) {
    const std::string t = platform::asciiUpper(platform::trimBlanks(text));
    const size_t x = t.find('X');
    // At least one digit and "IN" must precede the X; this check also keeps x - 2 from wrapping
    // below zero.
    if (x == std::string::npos || x < 3 || t.compare(x - 2, 2, "IN") != 0) return std::nullopt;
    if (t.size() < x + 4 || t.compare(t.size() - 2, 2, "IN") != 0) return std::nullopt;
    const std::string w = t.substr(0, x - 2), h = t.substr(x + 1, t.size() - x - 3);
    if (!allDigits(h)) return std::nullopt;
    const size_t dot = w.find('.');
    if (dot == std::string::npos ? !allDigits(w)
                                 : (!allDigits(w.substr(0, dot)) || !allDigits(w.substr(dot + 1))))
        return std::nullopt;
    const auto width = platform::parseFloat(w);
    const auto height = platform::parseInt(h);
    if (!width || !height || *width <= 0 || *height <= 0 || *height > 1000 || *width > 1000) return std::nullopt;
    return FilmInches{*width, static_cast<int>(*height)};
}

bool GetPaperFormat(const PaperRequest& r, int& W, int& H) {
    int w = 0, h = 0;
    if (r.WindowsPrinter) {
        w = r.PageWidth;
        h = r.PageHeight;
        // Height is scaled before the width is overwritten: 4800 x 6800 gives a ratio of 1.6 and
        // becomes 3000 x 4250.
        if (w > 3000) {
            h = round(h / (w / 3000.0));
            w = 3000;
        }
    } else {
        const auto film = ParseFilmSize(r.FilmSize);
        if (!film) return false;
        if (!r.UseResolution) {
            // These are bare inches, good for the proportions of the sheet but not as a pixel
            // size.
            w = round(film->Width);
            h = film->Height;
        } else if (r.Dpi > 0) {
            // 8 x 10 inches at 300 dpi gives 960 x 1200.
            w = round(film->Width * r.Dpi / 2.5);
            h = round(film->Height * r.Dpi / 2.5);
        } else {
            w = round(film->Width * 100);
            h = round(film->Height * 100.0);
        }
    }
    // A page that is already wider than high is left as it is.
    if (r.Landscape && w < h) std::swap(w, h);
    W = w;
    H = h;
    return true;
}

// Digits are gathered wherever they stand, and stopping at six keeps the value within an int.
int ResolutionDpi(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9' && digits.size() < 6) digits += c;
    return digits.empty() ? 0 : static_cast<int>(platform::parseInt(digits).value_or(0));
}

const std::vector<std::string>& PrinterChoiceValues(PrinterChoice list) {
    static const std::vector<std::string> resolutions{"100 dpi", "200 dpi", "300 dpi", "600 dpi", "1200 dpi"};
    static const std::vector<std::string> magnifications{"REPLICATE", "BILINEAR", "BICUBIC", "CUBIC", "NONE"};
    static const std::vector<std::string> densities{"150", "20", "BLACK", "WHITE"};
    return list == PrinterChoice::Resolution      ? resolutions
           : list == PrinterChoice::Magnification ? magnifications
                                                  : densities;
}

// Must stay in step with PrinterChoiceValues, position by position: an index found here is used to
// read the value there.
const std::vector<std::string>& PrinterChoiceItems(PrinterChoice list) {
    static const std::vector<std::string> magnifications{"REPLICATE", "BILINIAR", "BICUBIC", "CUBIC", "NONE"};
    static const std::vector<std::string> densities{"150", "20", "Black", "White"};
    return list == PrinterChoice::Resolution      ? PrinterChoiceValues(list)
           : list == PrinterChoice::Magnification ? magnifications
                                                  : densities;
}

const char* PrinterChoiceComponent(PrinterChoice list) {
    return list == PrinterChoice::Resolution ? "Resolution" : list == PrinterChoice::Magnification ? "Magnification" : "Density";
}

// Values are tried first, then item texts, then the translated texts. "biliniar" matches only the
// item at index 1, which printerValue turns into "BILINEAR".
int PrinterChoiceIndex(PrinterChoice list, const std::string& cell, const std::string& programFolder) {
    const std::string u = platform::asciiUpper(platform::trimBlanks(cell));
    for (const auto* texts : {&PrinterChoiceValues(list), &PrinterChoiceItems(list)})
        for (size_t i = 0; i < texts->size(); ++i)
            if (platform::asciiUpper((*texts)[i]) == u) return int(i);
    return core::StoredChoiceIndex(programFolder, "DicomSettingsForm", PrinterChoiceComponent(list), PrinterChoiceValues(list),
                                   cell);
}

namespace {
std::string printerValue(PrinterChoice list, const std::string& cell, const std::string& programFolder) {
    const int at = PrinterChoiceIndex(list, cell, programFolder);
    return at >= 0 ? PrinterChoiceValues(list)[size_t(at)] : platform::asciiUpper(cell);
}
}  // namespace

std::string PrinterMagnification(const std::string& cell, const std::string& programFolder) {
    return printerValue(PrinterChoice::Magnification, cell, programFolder);
}

std::string PrinterDensity(const std::string& cell, const std::string& programFolder) {
    return printerValue(PrinterChoice::Density, cell, programFolder);
}

// The zero ViewWidth matters: ZoomPct stays positive, and it is the width that makes
// ComputePageBitmapSize and ScaledZoom pass over the entry.
void ClearViewArrayValue(view::TProperties& p) {
    p.WindowCenter = -666;
    p.WindowWidth = -666;
    p.ZoomPct = 666;
    p.ImageLeft = 0;
    p.ImageTop = 0;
    p.ViewWidth = 0;
    p.ViewHeight = 0;
    p.RotationAngle = 0;
    p.FlipRight = false;
    p.FlipDown = false;
    p.ColorScheme = 0;
    p.ImageColumns = 1;
    p.ImageRows = 1;
}

// With W 2400, H 3000, two columns, maxPixel 2500 and a 3000 x 2000 image at zoom 100 in a view
// 300 wide, best is 800, k is 4, avg is 2500 and Factor is 2, giving 1200 x 1500.
PageBitmapSize ComputePageBitmapSize(const std::vector<view::TProperties>& a, int W, int H, int columns,
                                     int maxPixel) {
    PageBitmapSize s;
    s.CalculatedW = W;
    s.CalculatedH = H;
    double best = 1, avg = 0;
    for (const view::TProperties& p : a) {
        if (p.ZoomPct <= 0 || p.ViewWidth <= 0) continue;
        const double z = double(W) * p.ZoomPct / p.ViewWidth;
        if (z > best) {
            best = z;
            avg = (p.ImageColumns + p.ImageRows) / 2.0;
        }
    }
    // Integer division drops the remainder, so a zoom that rounds to fewer hundreds than there are
    // columns gives 0 and the factor is raised to 1.
    const int k = columns > 0 ? round(best / 100) / columns : 0;
    s.Factor = maxPixel > 0 ? k * avg / (2.0 * maxPixel) : 1;
    if (s.Factor < 1) s.Factor = 1;
    if (maxPixel < W) {
        H = round(double(maxPixel) * H / W);
        W = maxPixel;
        s.Limited = true;
    }
    s.CorrectedW = W;
    s.CorrectedH = H;
    s.Width = std::max(1, round(W / s.Factor));
    s.Height = std::max(1, round(H / s.Factor));
    return s;
}

void RemoveViewArrayEntry(std::vector<view::TProperties>& a, int index) {
    if (index < 1 || index >= int(a.size())) return;
    for (int i = index; i + 1 < int(a.size()); ++i) a[i] = a[i + 1];
    // Clearing the name is enough to free the slot; its other fields keep old values and must not
    // be read.
    a.back().FileName.clear();
}

// Survivors are copied out first and keep their order, and gaps close as well: series 1, 2, 1, 3
// without series 1 becomes 2, 3 and two free slots.
void RemoveViewArraySeries(std::vector<view::TProperties>& a, int seriesIndex) {
    std::vector<view::TProperties> kept;
    for (size_t i = 1; i < a.size(); ++i)
        if (!a[i].FileName.isEmpty() && a[i].SeriesIndex != seriesIndex) kept.push_back(a[i]);
    for (size_t i = 1; i < a.size(); ++i) {
        if (i - 1 < kept.size()) {
            a[i] = kept[i - 1];
        } else {
            a[i].FileName.clear();
        }
    }
}

int LastViewArrayImage(const std::vector<view::TProperties>& a) {
    for (int i = int(a.size()) - 1; i >= 1; --i)
        if (!a[i].FileName.isEmpty()) return i;
    return 0;
}

// Moving 1 to 3 turns A B C into B C A; moving 3 to 1 gives C A B. Series index, colour scheme and
// image size come from a[s], so the dragged state must describe that same image.
void MoveViewArrayEntry(std::vector<view::TProperties>& a, int s, int t, view::TProperties dragged) {
    if (s < 1 || t < 1 || s >= int(a.size()) || t >= int(a.size()) || s == t) return;
    view::TProperties moved = a[s];
    if (s < t) {
        for (int i = s; i < t; ++i) a[i] = a[i + 1];
    } else {
        for (int i = s; i > t; --i) a[i] = a[i - 1];
    }
    moved.FileName = dragged.FileName;
    moved.WindowCenter = dragged.WindowCenter;
    moved.WindowWidth = dragged.WindowWidth;
    moved.ZoomPct = dragged.ZoomPct;
    moved.ImageLeft = dragged.ImageLeft;
    moved.ImageTop = dragged.ImageTop;
    moved.ViewWidth = dragged.ViewWidth;
    moved.ViewHeight = dragged.ViewHeight;
    moved.RotationAngle = dragged.RotationAngle;
    moved.FlipRight = dragged.FlipRight;
    moved.FlipDown = dragged.FlipDown;
    a[t] = moved;
}

// A 1000 x 1500 page with 2 columns, 3 rows, 4 percent margin and a header gets margin 40, header
// 150 and cells of 480 x 437.
PageGrid ComputePageGrid(int W, int H, int columns, int rows, double marginPercent, bool header) {
    PageGrid g;
    columns = std::max(1, columns);
    rows = std::max(1, rows);
    g.Margin = round(W * marginPercent / 100);
    g.HalfMargin = g.Margin / 2;
    g.CellWidth = round(double(W - g.Margin) / columns);
    g.Header = header ? H / 10 : 0;
    g.CellHeight = round(double(H - g.Header - g.Margin) / rows);
    return g;
}

// Measured from the right edge, so rounding leftovers fall on the left: with 480 wide cells on
// 1000, cells 1 and 2 start at 20 and 500. The column count is a divisor and must be at least 1.
int PageGrid::CellLeft(int n, int columns, int W) const {
    const int c = columns - (n - 1) % columns;  // counts down from the left
    return W - c * CellWidth - HalfMargin;
}

// Measured from the bottom edge, which leaves the header's space free at the top.
int PageGrid::CellTop(int n, int columns, int rows, int H) const {
    const int r = rows - (n - 1) / columns;
    return H - r * CellHeight - HalfMargin;
}

// A view 600 wide at zoom 120 gives 60 in a cell 300 wide, showing the same part of the image.
std::optional<int> ScaledZoom(int cellWidth, int viewWidth, int zoom) {
    if (viewWidth <= 0 || zoom <= 0) return std::nullopt;
    return round(cellWidth / (double(viewWidth) / zoom));
}

// Pushes bytes away from 127, or towards it for a negative amount: with 51, 200 becomes 214 and
// 100 becomes 95.
void AdjustContrast(QImage& bitmap, int amount) {
    bitmap = bitmap.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < bitmap.height(); ++y) {
        uchar* line = bitmap.scanLine(y);
        // Stops at three bytes per pixel, since a scan line may end in padding.
        for (int x = 0; x < bitmap.width() * 3; ++x) {
            const int v = line[x];
            const int d = std::abs(127 - v) * amount / 255;
            line[x] = static_cast<uchar>(std::clamp(v > 127 ? v + d : v - d, 0, 255));
        }
    }
}

void AdjustBrightness(QImage& bitmap, int amount) {
    bitmap = bitmap.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < bitmap.height(); ++y) {
        uchar* line = bitmap.scanLine(y);
        for (int x = 0; x < bitmap.width() * 3; ++x) {
            const int v = line[x];
            // Moves by a share of the distance left to white or black: 100 becomes 131 with 51 and
            // 80 with -51.
            const int r = amount >= 0 ? v + (255 - v) * amount / 255 : v - v * std::abs(amount) / 255;
            line[x] = static_cast<uchar>(std::clamp(r, 0, 255));
        }
    }
}

}  // namespace varkon::exchange
