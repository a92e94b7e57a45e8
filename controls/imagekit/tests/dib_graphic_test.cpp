// The bitmap graphic: palettes, row layout, pixel access and the nearest-colour matcher,
// resolution, pages, the negative transform, bitmaps, drawing and the clipboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "controls/imagekit/dib_graphic.h"
#include "controls/imagekit/tiff_graphic.h"
#include "imageio/tiff_writer.h"

using namespace varkon::imagekit;

namespace {

// Packs an entry as 0xRRGGBB, the form Pixel and SetPixel use, so expected colours can be written
// as plain literals.
uint32_t rgb(const TPaletteEntry& e) { return (uint32_t(e.peRed) << 16) | (uint32_t(e.peGreen) << 8) | e.peBlue; }

}  // namespace

TEST(DibPalettes, FixedEntriesOfEveryType) {
    struct Row {
        uint8_t type;
        size_t index;
        uint32_t colour;
    };
    // Each row is type, entry, colour. In the 16-grey palette the steps are 0x11 apart, so entry 5
    // is 0x555555 and entry 15 is white.
    const Row rows[] = {
        {0, 0, 0x000000},  {0, 1, 0xFFFFFF},
        {1, 0, 0x000000},  {1, 5, 0x555555},  {1, 15, 0xFFFFFF},
        {2, 0, 0x000000},  {2, 128, 0x808080}, {2, 255, 0xFFFFFF},
        {3, 1, 0x0000AA},  {3, 6, 0xAA5500},  {3, 8, 0x555555}, {3, 15, 0xFFFFFF},
        {4, 4, 0xAA0000},  {4, 15, 0xFFFFFF},  // the 16 colours first
        {4, 16, 0x000000}, {4, 21, 0x454545}, {4, 29, 0xCBCBCB}, {4, 31, 0xFFFFFF},  // grey ramp
        {4, 30, 0xE3B3B3},                                                       // stored otherwise
        {4, 32, 0x0000FF}, {4, 33, 0x4100FF}, {4, 40, 0xFF0000}, {4, 48, 0x00FF00}, {4, 55, 0x0041FF},
        {4, 56, 0x7D7DFF}, {4, 79, 0x7D9EFF},                                    // second run
        {4, 85, 0xDFB6EB},                                                       // stored otherwise
        {4, 96, 0xB6DFB6},                                                       // stored otherwise
        {4, 104, 0x000071}, {4, 247, 0x2C3041},                                  // fourth and last run
        {4, 248, 0x000000}, {4, 255, 0x000000},
    };
    for (const auto& r : rows) {
        const TLogPalette& p = DefaultPalette(r.type);
        EXPECT_EQ(p.palVersion, 0x300);
        // An ASSERT rather than an EXPECT, because going on with an index out of range would read
        // past the vector in the next check.
        ASSERT_LT(r.index, p.palPalEntry.size());
        EXPECT_EQ(rgb(p.palPalEntry[r.index]), r.colour) << "type " << int(r.type) << " entry " << r.index;
    }
    EXPECT_EQ(DefaultPalette(0).palPalEntry.size(), 2u);
    EXPECT_EQ(DefaultPalette(1).palPalEntry.size(), 16u);
    EXPECT_EQ(DefaultPalette(3).palPalEntry.size(), 16u);
    EXPECT_EQ(DefaultPalette(4).palPalEntry.size(), 256u);
    // Type 5 is true colour and has no palette to give.
    EXPECT_THROW(DefaultPalette(5), EPravaneError);
}

TEST(DibImage, RowBytesNamesAndTypes) {
    struct Row {
        uint8_t type;
        int width;
        size_t rowBytes;
        int bits;
    };
    // Rows are padded to whole 4-byte units: 33 pixels of 1 bit need two units, so 8 bytes; 9
    // pixels of 4 bits are 36 bits, also 8; 5 pixels of 24 bits are 15 bytes, padded to 16.
    for (const Row& r : {Row{0, 3, 4, 1}, Row{0, 33, 8, 1}, Row{1, 9, 8, 4}, Row{2, 5, 8, 8}, Row{4, 4, 4, 8},
                         Row{5, 1, 4, 24}, Row{5, 5, 16, 24}, Row{6, 3, 8, 16}}) {
        TDibGraphic g;
        g.NewImage(r.width, 2, r.type, nullptr, 72, 72);
        EXPECT_EQ(g.RowBytes(), r.rowBytes) << int(r.type) << " x " << r.width;
        EXPECT_EQ(g.BitsPerPixel(), r.bits);
        EXPECT_EQ(g.Bits().size(), r.rowBytes * 2);
        EXPECT_EQ(g.Palette().palPalEntry.size(), r.type <= 4 ? DefaultPalette(r.type).palPalEntry.size() : 0u);
    }
    EXPECT_EQ(ImageTypeName(0), "Black and white");
    EXPECT_EQ(ImageTypeName(2), "256 shades of gray");
    EXPECT_EQ(ImageTypeName(5), "True color");
    EXPECT_EQ(ImageTypeName(6), "");

    TDibGraphic g;
    // A valid image is made first, so that the Empty check after the failure shows that the old
    // image was dropped as well.
    g.NewImage(4, 4, 5, nullptr, 72, 72);
    EXPECT_THROW(g.NewImage(4, 4, 7, nullptr, 72, 72), EPravaneError);
    EXPECT_TRUE(g.Empty()) << "a failed new image leaves the graphic empty";
    EXPECT_THROW(g.NewImage(0, 4, 5, nullptr, 72, 72), EOutOfResources);
    // A row takes 300,000 bytes, so the whole image would need 30,000,000,000, more than a 32-bit
    // size can hold.
    EXPECT_THROW(g.NewImage(100000, 100000, 5, nullptr, 72, 72), EOutOfResources);
    EXPECT_TRUE(g.Empty());
    g.NewImage(4, 4, 5, nullptr, 72, 72);
    // The size of an existing image is fixed; the refused calls must leave the width at 4.
    EXPECT_THROW(g.SetWidth(8), EPravaneError);
    EXPECT_THROW(g.SetHeight(8), EPravaneError);
    EXPECT_EQ(g.Width(), 4);
}

TEST(DibImage, PixelLayoutOfEachDepth) {
    // Rows are stored bottom-up; 1 bit most significant first, 4 bits high nibble first, 24 bits
    // blue, green, red, 16 bits one little-endian word.
    TDibGraphic bw;
    // Ten 1-bit pixels fill 4 bytes a row, so the top row starts at byte 4. Pixel 1 is the second
    // bit of that byte and pixel 9 the second bit of the next, which gives 0x40 in both.
    bw.NewImage(10, 2, 0, nullptr, 72, 72);
    bw.SetPixelIndex(1, 0, 1);
    bw.SetPixelIndex(9, 0, 1);
    EXPECT_EQ(bw.Bits()[4], 0x40);  // top row is the second stored row
    EXPECT_EQ(bw.Bits()[5], 0x40);
    EXPECT_EQ(bw.Pixel(1, 0), 0xFFFFFFu);
    EXPECT_EQ(bw.Pixel(0, 0), 0u);

    TDibGraphic g16;
    g16.NewImage(3, 1, 1, nullptr, 72, 72);
    g16.SetPixelIndex(0, 0, 0xA);
    g16.SetPixelIndex(1, 0, 0x3);
    g16.SetPixelIndex(2, 0, 0xF);
    // Indexes 0xA and 0x3 share the first byte; the third pixel takes the high nibble of the
    // second byte and the unused low nibble stays 0.
    EXPECT_EQ(g16.Bits()[0], 0xA3);
    EXPECT_EQ(g16.Bits()[1], 0xF0);
    EXPECT_EQ(g16.Pixel(0, 0), 0xAAAAAAu);

    TDibGraphic tc;
    tc.NewImage(2, 2, 5, nullptr, 72, 72);
    tc.SetPixel(1, 0, 0x123456);
    // Pixel 1 starts at byte 3 of the row: blue 0x56, green 0x34, red 0x12. Two pixels take 6
    // bytes, padded to 8, so the top row begins 8 bytes into the buffer.
    EXPECT_EQ(tc.ScanLine(0)[3], 0x56);
    EXPECT_EQ(tc.ScanLine(0)[5], 0x12);
    EXPECT_EQ(tc.ScanLine(0), tc.Bits().data() + 8);
    EXPECT_EQ(tc.Pixel(1, 0), 0x123456u);
    // A true-colour image has no indexes, so index access throws, as does a coordinate just
    // outside either edge.
    EXPECT_THROW(tc.PixelIndex(0, 0), EPravaneError);
    EXPECT_THROW(tc.SetPixelIndex(0, 0, 1), EPravaneError);
    EXPECT_THROW(tc.Pixel(2, 0), EPravaneError);
    EXPECT_THROW(tc.Pixel(0, -1), EPravaneError);

    TDibGraphic w;
    w.NewImage(2, 1, 6, nullptr, 72, 72);
    w.SetPixelIndex(1, 0, 0xBEEF);
    EXPECT_EQ(w.Bits()[2], 0xEF);
    EXPECT_EQ(w.Bits()[3], 0xBE);
    EXPECT_EQ(w.PixelIndex(1, 0), 0xBEEF);
}

TEST(DibNearestIndex, SixteenColours) {
    TDibGraphic g;
    g.NewImage(4, 1, 3, nullptr, 72, 72);
    struct Row {
        uint32_t colour;
        int index;
    };
    // Pure red is nearest to (170,0,0) at 7225; mid grey to (170,170,170); (85,0,0) lies as far
    // from black as from dark red: the first entry wins.
    for (const Row& r : {Row{0xFF0000, 4}, Row{0x808080, 7}, Row{0x550000, 0}, Row{0xFFFFFF, 15},
                         Row{0x5555FF, 9}, Row{0x000001, 0}, Row{0xAA5501, 6}}) {
        g.SetPixel(0, 0, r.colour);
        EXPECT_EQ(g.PixelIndex(0, 0), r.index) << std::hex << r.colour;
    }
    // The loop has already looked up 0x808080, so asking for it again must add one hit and no
    // miss.
    TRgbToPaletteConverter* c = g.Converter();
    const uint64_t hits = c->Hits(), misses = c->Misses();
    g.SetPixel(1, 0, 0x808080);
    EXPECT_EQ(c->Hits(), hits + 1) << "the same colour again is a cache hit";
    EXPECT_EQ(c->Misses(), misses);
    EXPECT_EQ(g.PixelIndex(1, 0), 7);
    // Two colours in the same slot (1020 apart) replace each other and both answer right.
    TRgbToPaletteConverter conv(DefaultPalette(3));
    // 0x0000AA is 170 and 170 + 1020 is 1190, or 0x0004A6. The second lookup pushes the first
    // colour out of the slot, so the last one has to search again: four misses and no hit.
    EXPECT_EQ(conv.NearestIndex(0x0000AA), 1);
    EXPECT_EQ(conv.NearestIndex(0x0000AA + 1020), 1);  // 0x0004A6: still nearest to dark blue
    EXPECT_EQ(conv.NearestIndex(0x00AA00 + 0), 2);
    EXPECT_EQ(conv.NearestIndex(0x0000AA), 1);
    EXPECT_EQ(conv.Hits(), 0u);
    EXPECT_EQ(conv.Misses(), 4u);
}

TEST(DibNearestIndex, FixedColourTableMatchesEveryEntryExactly) {
    // Every entry of the 256-colour table is found again, as its own first occurrence.
    const TLogPalette& p = DefaultPalette(4);
    TRgbToPaletteConverter conv(p);
    for (size_t i = 0; i < 256; ++i) {
        // The table holds duplicates, black being both entry 0 and entry 16, so colours are
        // compared instead of indexes, and the index found may be lower than i but not higher.
        const int found = conv.NearestIndex(rgb(p.palPalEntry[i]));
        EXPECT_EQ(rgb(p.palPalEntry[size_t(found)]), rgb(p.palPalEntry[i]));
        EXPECT_LE(size_t(found), i);
    }
    EXPECT_EQ(conv.NearestIndex(0x000000), 0);
    EXPECT_EQ(conv.NearestIndex(0xE3B3B3), 30);
}

TEST(DibResolution, DotsPerInchAndPixelsPerMetre) {
    struct Row {
        int dpi;
        int32_t ppm;
    };
    // 96 dpi is 3779.53 pixels per metre, rounded to 3780. The way back must round too: 39 per
    // metre is 0.99 dpi, which truncation would turn into 0 instead of 1.
    for (const Row& r : {Row{96, 3780}, Row{72, 2835}, Row{300, 11811}, Row{1, 39}, Row{600, 23622}}) {
        EXPECT_EQ(DotsPerInchToPelsPerMeter(r.dpi), r.ppm);
        EXPECT_EQ(PelsPerMeterToDotsPerInch(r.ppm), r.dpi);
        TDibGraphic g;
        // The vertical value is twice the horizontal one, so swapped axes would show.
        g.NewImage(1, 1, 5, nullptr, uint16_t(r.dpi), uint16_t(r.dpi * 2));
        EXPECT_EQ(g.XPelsPerMeter(), r.ppm);
        EXPECT_EQ(g.XDotsPerInch(), r.dpi);
        EXPECT_EQ(g.YDotsPerInch(), r.dpi * 2);
    }
    TDibGraphic screen;
    screen.NewImage(1, 1, 5, nullptr, 0, 0);
    // The actual value depends on the display, so only its sign can be checked.
    EXPECT_GT(screen.XDotsPerInch(), 0) << "0 stands for the screen's resolution";
}

TEST(DibProgress, OnlyChangesAreReported) {
    std::vector<int> seen;
    // Report takes start, position and end. The callback fires only when the percentage differs
    // from the last one reported, and fractions are cut off: 2 of 3 is 66.
    TProgressReporter p([&](int v) { seen.push_back(v); });
    p.Report(0, 0, 3);
    p.Report(0, 0, 3);
    p.Report(0, 1, 3);
    p.Report(0, 2, 3);
    p.Report(0, 9, 3);   // beyond the end: 100
    p.Report(0, 10, 3);  // still 100: not again
    p.Report(5, 7, 5);   // end not above start: 0
    p.Report(10, 0, 20); // below start: 0, not again
    // Eight calls leave five values. The 0 at the end is reported because 100 came before it, and
    // the last call repeats that 0.
    EXPECT_EQ(seen, (std::vector<int>{0, 33, 66, 100, 0}));
}

TEST(DibNegative, EachTypeAndTwiceIsIdentity) {
    TDibGraphic grey;
    grey.NewImage(5, 3, 2, nullptr, 72, 72);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) grey.SetPixelIndex(x, y, x * 50 + y);
    const auto start = grey.Bits();
    TNegativeTransform neg;
    std::vector<int> percents;
    neg.OnProgress = [&](TNegativeTransform*, int p) { percents.push_back(p); };
    neg.Apply(grey);
    // Pixel (1, 2) held 1 * 50 + 2 = 52, so its negative is 203.
    EXPECT_EQ(grey.PixelIndex(1, 2), 255 - 52);
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    // 255 - (255 - v) is v again, so the whole buffer must match the saved copy.
    neg.Apply(grey);
    EXPECT_EQ(grey.Bits(), start);

    TDibGraphic tc;
    tc.NewImage(2, 1, 5, nullptr, 72, 72);
    tc.SetPixel(0, 0, 0x123456);
    neg.Apply(tc);
    EXPECT_EQ(tc.Pixel(0, 0), 0x123456u ^ 0xFFFFFFu);

    TDibGraphic pal;
    pal.NewImage(2, 1, 3, nullptr, 72, 72);
    pal.SetPixelIndex(0, 0, 4);  // (170,0,0)
    const auto bits = pal.Bits();
    // For a palette image the entries are inverted instead of the pixels: entry 4 goes from
    // 0xAA0000 to 0x55FFFF while the stored index stays 4.
    neg.Apply(pal);
    EXPECT_EQ(pal.Bits(), bits) << "palette images keep their indexes";
    EXPECT_EQ(pal.Pixel(0, 0), 0x55FFFFu);
    // In the old palette entry 4 was dark red, far from this colour, so a matcher still holding
    // the old entries would not answer 4.
    pal.SetPixel(1, 0, 0x55FFFF);
    EXPECT_EQ(pal.PixelIndex(1, 0), 4) << "the matcher follows the new palette";

    TDibGraphic word;
    word.NewImage(2, 1, 6, nullptr, 72, 72);
    word.SetPixelIndex(0, 0, 1234);
    // Word images pass through the transform unchanged, without an error.
    neg.Apply(word);
    EXPECT_EQ(word.PixelIndex(0, 0), 1234);

    // ApplyOnDest leaves the source alone; the base transform refuses.
    TDibGraphic dest;
    // tc is already inverted here, so its negative in dest is the first colour again, while tc
    // itself keeps the inverted one.
    neg.ApplyOnDest(tc, dest);
    EXPECT_EQ(dest.Pixel(0, 0), 0x123456u);
    EXPECT_EQ(tc.Pixel(0, 0), 0x123456u ^ 0xFFFFFFu);
    TImageTransform base;
    EXPECT_THROW(base.Apply(tc), EPravaneError);
}

TEST(DibAssign, CopiesAndBitmaps) {
    TDibGraphic src;
    // The two resolutions differ so that a copy which mixes them up is noticed.
    src.NewImage(3, 2, 4, nullptr, 150, 75);
    src.SetPixel(2, 1, 0xFF0000);
    src.AnimationDelay = 55;
    TDibGraphic copy;
    copy.Assign(&src);
    EXPECT_EQ(copy.ImageType(), 4);
    EXPECT_EQ(copy.Bits(), src.Bits());
    EXPECT_EQ(copy.Palette(), src.Palette());
    EXPECT_EQ(copy.XDotsPerInch(), 150);
    EXPECT_EQ(copy.YDotsPerInch(), 75);
    EXPECT_EQ(copy.AnimationDelay, 55);
    // Assigning null is allowed and empties the graphic.
    copy.Assign(nullptr);
    EXPECT_TRUE(copy.Empty());

    // Bitmaps: 1, 4, 8, 24 bits map to types 0, 3, 4, 5; 16 and 32 bits become true colour.
    struct Row {
        int bits;
        int type;
    };
    for (const Row& r : {Row{1, 0}, Row{4, 3}, Row{8, 4}, Row{24, 5}, Row{32, 5}, Row{16, 5}}) {
        varkon::imageio::DibBitmap bm;
        bm.width = 3, bm.height = 2, bm.bitsPerPixel = r.bits;
        bm.bits.assign(bm.stride() * 2, 0);
        // Table entries are stored blue, green, red, so entry 1 reads as 0x102030. Two entries are
        // enough even for the 4-bit and 8-bit cases.
        if (r.bits <= 8) bm.colorTable = {{0, 0, 0, 0}, {0x30, 0x20, 0x10, 0}};
        // Pixel 0 sits in the highest bits of the first byte: index 1 is 0x80 at 1 bit, 0x10 at 4
        // bits and 1 at 8 bits.
        bm.bits[0] = r.bits == 1 ? 0x80 : r.bits == 4 ? 0x10 : 1;  // bottom-left pixel
        if (r.bits >= 24) bm.bits[0] = 0x30, bm.bits[1] = 0x20, bm.bits[2] = 0x10;
        // The bytes form the word 0x7FFF; each five-bit part is 31, which must widen to 255 and
        // not to 248.
        if (r.bits == 16) bm.bits[0] = 0xFF, bm.bits[1] = 0x7F;  // white in five bits each
        TDibGraphic g;
        g.AssignBitmap(bm, 3780, 3780);
        EXPECT_EQ(g.ImageType(), r.type) << r.bits;
        // The first stored row is the bottom one, so in an image two rows high the pixel set above
        // is at (0, 1).
        EXPECT_EQ(g.Pixel(0, 1), r.bits == 16 ? 0xFFFFFFu : 0x102030u) << r.bits;
        EXPECT_EQ(g.Pixel(1, 1), 0u);
        EXPECT_EQ(g.XDotsPerInch(), 96);
    }
    varkon::imageio::DibBitmap odd;
    odd.width = 1, odd.height = 1, odd.bitsPerPixel = 2;
    // Four bytes are one full padded row, so the bit count is the only thing wrong with this
    // bitmap.
    odd.bits.assign(4, 0);
    TDibGraphic g;
    try {
        g.AssignBitmap(odd);
        FAIL() << "2 bits per pixel taken";
    } catch (const EPravaneError& e) {
        EXPECT_STREQ(e.what(), "Unsupported bit count");
    }
    varkon::imageio::DibBitmap shortBits;
    shortBits.width = 4, shortBits.height = 4, shortBits.bitsPerPixel = 24;
    // Four rows of 12 bytes need 48, so 10 must be refused before pixels are read.
    shortBits.bits.assign(10, 0);
    EXPECT_THROW(g.AssignBitmap(shortBits), EPravaneError);

    // AssignTo gives a 24-bit bitmap with the image's colours; the secondary writer takes it.
    varkon::imageio::DibBitmap out;
    src.AssignTo(out);
    EXPECT_EQ(out.bitsPerPixel, 24);
    // Pixel 2 takes bytes 6 to 8 as blue, green, red. Pure red survives the 256-colour image
    // because entry 40 is exactly 0xFF0000.
    EXPECT_EQ(out.bits[8], 0xFF);  // the bottom-right pixel ends the first stored row: red
    EXPECT_EQ(out.bits[6], 0x00);
}

TEST(DibPages, PageIndexAndOnePageFile) {
    // Two pages made by the kit itself, then read back with all pages.
    TTiffGraphic a;
    a.NewImage(4, 4, 2, nullptr, 72, 72);
    a.SetPixelIndex(0, 0, 10);
    TMemoryStream s;
    a.SaveToStream(s);
    // The same graphic supplies both pages; the values 10 and 200 tell them apart later.
    a.SetPixelIndex(0, 0, 200);
    a.AppendToStream(s);

    TTiffGraphic g;
    g.LoadAllPages = true;
    int changes = 0;
    g.OnChange = [&](TDibGraphic*) { ++changes; };
    // Writing moved the position, so the stream is rewound before it is read.
    s.SetPosition(0);
    g.LoadFromStream(s);
    EXPECT_EQ(g.PageCount(), 2);
    EXPECT_EQ(g.PageIndex(), 1);
    EXPECT_EQ(g.PixelIndex(0, 0), 10);
    EXPECT_TRUE(g.LoadAllPages);
    g.SetPageIndex(2);
    EXPECT_EQ(g.PixelIndex(0, 0), 200);
    // One change came from loading and one from the switch to page 2.
    EXPECT_EQ(changes, 2);
    g.SetPageIndex(2);
    EXPECT_EQ(changes, 2) << "the current page again changes nothing";
    // Pages count from 1, so 0 and 3 are the nearest invalid numbers; a refused change keeps the
    // current page.
    EXPECT_THROW(g.SetPageIndex(0), EPravaneError);
    EXPECT_THROW(g.SetPageIndex(3), EPravaneError);
    EXPECT_EQ(g.PageIndex(), 2);

    // Cycling: after the last page comes the first.
    g.AnimationDelay = 10;
    g.SetAnimate(true);
    // qWaitFor runs the event loop while it waits, which lets the animation advance. Page 2 is
    // current at the start, so reaching page 1 proves the wrap.
    EXPECT_TRUE(QTest::qWaitFor([&] { return g.PageIndex() == 1; }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return g.PageIndex() == 2; }, 2000));
    g.SetAnimate(false);

    TMemoryStream one;
    a.SaveToStream(one);
    TTiffGraphic single;
    single.LoadAllPages = true;
    one.SetPosition(0);
    single.LoadFromStream(one);
    EXPECT_FALSE(single.LoadAllPages) << "a one-page file switches all-pages loading off";
    // A single image reports 0 pages, not 1.
    EXPECT_EQ(single.PageCount(), 0);
    EXPECT_EQ(single.PixelIndex(0, 0), 200);
    // Without all pages, PageToLoad chooses the page.
    TTiffGraphic second;
    second.PageToLoad = 1;
    s.SetPosition(0);
    second.LoadFromStream(s);
    EXPECT_EQ(second.PixelIndex(0, 0), 10);
    second.PageToLoad = 2;
    s.SetPosition(0);
    second.LoadFromStream(s);
    EXPECT_EQ(second.PixelIndex(0, 0), 200);
}

TEST(DibDraw, StretchesWithoutMixingAndRaisesOnDraw) {
    TDibGraphic g;
    g.NewImage(2, 1, 3, nullptr, 72, 72);
    g.SetPixelIndex(0, 0, 4);   // (170,0,0)
    g.SetPixelIndex(1, 0, 10);  // (85,255,85)
    bool drawn = false;
    g.OnDraw = [&](TDibGraphic* s) { drawn = s == &g; };
    // Each source pixel is stretched to 10 columns, so the seam lies between columns 9 and 10.
    QImage canvas(20, 10, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter p(&canvas);
        // Smoothing is switched on deliberately: Draw must still copy plain colours. The inner
        // block ends the painter before the canvas is read.
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        g.Draw(p, QRect(0, 0, 20, 10));
    }
    EXPECT_TRUE(drawn);
    // The mask removes the alpha byte that QImage::pixel returns along with the colour.
    EXPECT_EQ(canvas.pixel(0, 0) & 0xFFFFFF, 0xAA0000u);
    EXPECT_EQ(canvas.pixel(9, 5) & 0xFFFFFF, 0xAA0000u) << "colour on colour: no blend at the seam";
    EXPECT_EQ(canvas.pixel(10, 5) & 0xFFFFFF, 0x55FF55u);
    EXPECT_EQ(canvas.pixel(19, 9) & 0xFFFFFF, 0x55FF55u);
}

TEST(DibClipboard, RoundTrip) {
    TDibGraphic g;
    g.NewImage(3, 2, 5, nullptr, 72, 72);
    g.SetPixel(2, 1, 0x102030);
    g.SaveToClipboard();
    TDibGraphic back;
    back.LoadFromClipboard();
    EXPECT_EQ(back.ImageType(), 5);
    EXPECT_EQ(back.Width(), 3);
    EXPECT_EQ(back.Pixel(2, 1), 0x102030u);

    TDibGraphic bw;
    bw.NewImage(9, 1, 0, nullptr, 72, 72);
    // Pixel 8 is the first bit of the second byte, so the row has to survive past a byte boundary.
    bw.SetPixelIndex(8, 0, 1);
    bw.SaveToClipboard();
    // The image must reach the clipboard as 1 bit per pixel, or it could not come back as type 0.
    EXPECT_EQ(QGuiApplication::clipboard()->image().format(), QImage::Format_Mono);
    TDibGraphic bwBack;
    bwBack.LoadFromClipboard();
    EXPECT_EQ(bwBack.ImageType(), 0);
    EXPECT_EQ(bwBack.Pixel(8, 0), 0xFFFFFFu);
    EXPECT_EQ(bwBack.Pixel(7, 0), 0u);

    // Text replaces the picture on the clipboard; loading then throws and the graphic stays empty.
    QGuiApplication::clipboard()->setText("no picture");
    TDibGraphic none;
    EXPECT_THROW(none.LoadFromClipboard(), EPravaneError);
    EXPECT_TRUE(none.Empty());
}

TEST(DibCanvas, PaintWritesBackOnlyWhatChanged) {
    TDibGraphic g;
    g.NewImage(8, 4, itColor256, nullptr, 72, 72);
    // Entries 0 and 16 are both black. Matching every pixel again after painting would turn these
    // into 0, the first occurrence, so a 16 that survives shows that unchanged pixels are skipped.
    for (int x = 0; x < 8; ++x) g.SetPixelIndex(x, 0, 16);  // black of the grey ramp, same as entry 0
    g.Paint([](QPainter& p) { p.fillRect(QRect(2, 1, 3, 2), QColor(170, 0, 0)); });
    EXPECT_EQ(g.PixelIndex(0, 0), 16) << "an untouched pixel keeps its index";
    // The rectangle covers columns 2 to 4 and rows 1 to 2. Two of its corners are checked, then
    // the pixels just right of it and just below it.
    EXPECT_EQ(g.PixelIndex(2, 1), 4);
    EXPECT_EQ(g.PixelIndex(4, 2), 4);
    EXPECT_EQ(g.PixelIndex(5, 2), 0);
    EXPECT_EQ(g.PixelIndex(2, 3), 0);

    TDibGraphic tc;
    tc.NewImage(3, 3, itTrueColor, nullptr, 72, 72);
    tc.Paint([](QPainter& p) { p.fillRect(QRect(1, 1, 1, 1), QColor(1, 2, 3)); });
    EXPECT_EQ(tc.Pixel(1, 1), 0x010203u);
    EXPECT_EQ(tc.Pixel(0, 0), 0u);
    TDibGraphic word, empty;
    word.NewImage(2, 2, itWord, nullptr, 72, 72);
    // Neither a word image nor an empty graphic can be painted on, even when the callback draws
    // nothing.
    EXPECT_THROW(word.Paint([](QPainter&) {}), EPravaneError);
    EXPECT_THROW(empty.Paint([](QPainter&) {}), EPravaneError);
}
