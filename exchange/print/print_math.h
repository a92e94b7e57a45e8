#pragma once
// The arithmetic of the print manager without widgets: layouts, paper formats, the page
// bitmap size, the page model's edits, the cell grid and the two pixel adjustments.
#include <QImage>

#include <optional>
#include <string>
#include <vector>

#include "view/control/tdview.h"

namespace varkon::exchange {

struct PrintLayout {
    const char* Caption;
    int Columns, Rows;
};
// "1x1" .. "4x5", in the order of the layout radios LayoutSelect1 .. LayoutSelect10.
extern const PrintLayout kPrintLayouts[10];

// The seven film sizes of the film size box.
extern const char* const kFilmSizes[7];

// A film size text ("8.5INX11IN") as inches; nothing for a text that does not follow the
// pattern number, "IN", "X", number, "IN".
struct FilmInches {
    double Width = 0;
    int Height = 0;
};
std::optional<FilmInches> ParseFilmSize(const std::string& text);

// The page size in pixels. A Windows printer gives its page (limited to 3000 wide, height in
// proportion); a film gives inches, or with a resolution (dpi > 0) inches x dpi / 2.5 (without
// a resolution while one is asked for, inches x 100). Landscape makes the width the larger.
struct PaperRequest {
    bool WindowsPrinter = false;
    int PageWidth = 0, PageHeight = 0;  // the Windows printer's page in device pixels
    std::string FilmSize;               // for films and the dummy
    bool UseResolution = false;
    int Dpi = 0;                        // 0: the printer row has no resolution
    bool Landscape = false;
};
// False (sizes unchanged) when the film size cannot be parsed.
bool GetPaperFormat(const PaperRequest& r, int& W, int& H);

// The digits of a resolution text ("600 dpi" -> 600); 0 when there are none.
int ResolutionDpi(const std::string& text);

// The three choices of a printer row, kept in the printer list by their values: the values a
// film is sent with (a resolution's value is its own text). The node settings show them through
// their lists' items, which a language file may word otherwise.
enum class PrinterChoice { Resolution, Magnification, Density };
const std::vector<std::string>& PrinterChoiceValues(PrinterChoice list);
// The list's own item texts, the component's name, and the place of a stored cell in the list:
// its value in any case, or an item text a row of an earlier release kept (the list's own
// "BILINIAR" or "Black" in any case, or the text a language file of the program folder shows).
// -1 when the cell names no item.
const std::vector<std::string>& PrinterChoiceItems(PrinterChoice list);
const char* PrinterChoiceComponent(PrinterChoice list);
int PrinterChoiceIndex(PrinterChoice list, const std::string& cell, const std::string& programFolder = {});

// Magnification and density of a printer row as sent to the printer: the value the cell names;
// a cell that names no item is sent upper-cased.
std::string PrinterMagnification(const std::string& cell, const std::string& programFolder = {});
std::string PrinterDensity(const std::string& cell, const std::string& programFolder = {});

// The unset entry of the page model (file name and series index stay).
void ClearViewArrayValue(view::TProperties& p);

// The page bitmap size: the paper size W x H limited to maxPixel wide, divided by the factor
// that keeps strongly zoomed layouts from becoming oversized.
struct PageBitmapSize {
    int CalculatedW = 0, CalculatedH = 0;  // the paper format
    int CorrectedW = 0, CorrectedH = 0;    // after the width limit
    double Factor = 1;
    int Width = 0, Height = 0;             // what every page is rendered at
    bool Limited = false;
};
PageBitmapSize ComputePageBitmapSize(const std::vector<view::TProperties>& viewArray, int W, int H, int columns,
                                     int maxPixel);

// Removing from the page model (entry 0 unused): one entry, closing up; or every entry of a
// series. The array keeps its length; the freed entries at its end have no file.
void RemoveViewArrayEntry(std::vector<view::TProperties>& a, int index);
void RemoveViewArraySeries(std::vector<view::TProperties>& a, int seriesIndex);
// The highest index with a file (0 when none).
int LastViewArrayImage(const std::vector<view::TProperties>& a);
// A cell dragged from entry s onto entry t: the entries between move up or down by one and t
// takes the dragged state (its other fields stay the dragged entry's own).
void MoveViewArrayEntry(std::vector<view::TProperties>& a, int s, int t, view::TProperties dragged);

// The grid of a page W x H: margin, cell size and header.
struct PageGrid {
    int Margin = 0, HalfMargin = 0, CellWidth = 0, CellHeight = 0, Header = 0;
    // Left and top of cell n (1-based, row by row from the top left).
    int CellLeft(int n, int columns, int W) const;
    int CellTop(int n, int columns, int rows, int H) const;
};
PageGrid ComputePageGrid(int W, int H, int columns, int rows, double marginPercent, bool header);

// The zoom of an entry scaled to a cell: zoom x cell width / width of the view it was set in.
std::optional<int> ScaledZoom(int cellWidth, int viewWidth, int zoom);

// The pixel adjustments of paper prints, on every byte of a 24-bit picture.
void AdjustContrast(QImage& bitmap, int amount);
void AdjustBrightness(QImage& bitmap, int amount);

}  // namespace varkon::exchange
