// ECG sheets: layout and drawing checked at known pixel positions (grid, baselines, pulses).
#include <gtest/gtest.h>

#include <QImage>

#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/testing/tempdir.h"
#include "zondra/files/dicomfile.h"
#include "zondra/codecs/ecg.h"
#include "zondra/files/elements.h"
#include "zondra/zondra_exports.h"

using namespace varkon::zondra;
using varkon::testing::TempDir;

namespace {

struct List {
    TList* l = TList_New();
    ~List() {
        ClearTags(l);
        TList_Free(l);
    }
    void text(uint16_t g, uint16_t e, const char* vr, const std::string& v) { AddTextTag(l, g, e, vr, v); }
    void undefinedSQ(uint16_t g, uint16_t e) { AddTag(l, g, e, kUndefinedLength, nullptr, "SQ"); }
    void item() { AddTag(l, 0xFFFE, 0xE000, kUndefinedLength, nullptr, nullptr); }
    void itemEnd() { AddTag(l, 0xFFFE, 0xE00D, 0, nullptr, nullptr); }
    void seqEnd() { AddTag(l, 0xFFFE, 0xE0DD, 0, nullptr, nullptr); }
};

// A waveform data set with sequences and items of undefined length (as a reader gives them).
// samples(i, k) is sample i of channel k.
template <typename F>
void buildEcg(List& ds, const std::string& modality, int channels, uint32_t n, int frequency,
              const std::string& units, F samples, size_t dataWords = SIZE_MAX,
              const std::string& sensitivity = "1") {
    ds.text(0x0008, 0x0020, "DA", "20071110");
    ds.text(0x0008, 0x0030, "TM", "134501");
    ds.text(0x0008, 0x0060, "CS", modality);
    ds.text(0x0010, 0x0010, "PN", "Doe^John");
    ds.text(0x0010, 0x0020, "LO", "ID42");
    ds.undefinedSQ(0x5400, 0x0100);
    ds.item();
    AddUInt16Tag(ds.l, 0x003A, 0x0004, "CS", 0);  // start of the group (value irrelevant)
    ds.text(0x003A, 0x0004, "CS", "ORIGINAL");
    AddUInt16Tag(ds.l, 0x003A, 0x0005, "US", static_cast<uint16_t>(channels));
    AddUInt32Tag(ds.l, 0x003A, 0x0010, "UL", n);
    ds.text(0x003A, 0x001A, "DS", std::to_string(frequency) + ".0");
    ds.undefinedSQ(0x003A, 0x0200);
    for (int k = 0; k < channels; ++k) {
        ds.item();
        ds.undefinedSQ(0x003A, 0x0208);
        ds.item();
        ds.text(0x0008, 0x0100, "SH", "5.6.3-9-" + std::to_string(k));
        ds.text(0x0008, 0x0104, "LO", " Lead " + std::to_string(k + 1) + " ");
        ds.itemEnd();
        ds.seqEnd();
        ds.text(0x003A, 0x0210, "DS", sensitivity);
        ds.undefinedSQ(0x003A, 0x0211);
        ds.item();
        ds.text(0x0008, 0x0100, "SH", units);
        ds.text(0x0008, 0x0104, "LO", "unit");
        ds.itemEnd();
        ds.seqEnd();
        ds.text(0x003A, 0x0213, "DS", "0");
        ds.itemEnd();
    }
    ds.seqEnd();
    std::vector<int16_t> data(static_cast<size_t>(n) * channels);
    for (uint32_t i = 0; i < n; ++i)
        for (int k = 0; k < channels; ++k) data[static_cast<size_t>(i) * channels + k] = samples(i, k);
    size_t words = std::min(dataWords, data.size());
    AddTag(ds.l, 0x5400, 0x1010, static_cast<uint32_t>(words * 2), data.data(), "OW");
    ds.itemEnd();
    ds.seqEnd();
}

bool isBlack(const QImage& img, int x, int y) { return (img.pixel(x, y) & 0xFFFFFF) == 0; }
uint32_t rgb(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }

// Twelve leads, 10 s at 500 Hz; lead 1 has a 1 mV pulse for samples 1000..1099.
QImage twelveLeadSheet(List& ds) {
    buildEcg(ds, "ECG", 12, 5000, 500, "uV", [](uint32_t i, int k) -> int16_t {
        return (k == 0 && i >= 1000 && i < 1100) ? 1000 : 0;
    });
    QImage img(1050, 800, QImage::Format_RGB32);
    img.fill(Qt::red);
    EXPECT_EQ(ECG2Bitmap(&img, ds.l), 1);
    return img;
}

}  // namespace

TEST(ZondraEcg, TwelveLeadLayoutBaselinesAndScale) {
    List ds;
    QImage img = twelveLeadSheet(ds);
    // Baselines of the left column at 190 + 90k, the right column from x = 525 with the same.
    for (int k = 0; k < 6; ++k) {
        int y = 190 + 90 * k;
        EXPECT_TRUE(isBlack(img, 105, y)) << "left lead " << k;
        EXPECT_TRUE(isBlack(img, 525 + 105, y)) << "right lead " << k;
        // Calibration pulse: 40 pixels high from x + 7 to x + 22.
        EXPECT_TRUE(isBlack(img, 7, y - 20)) << k;
        EXPECT_TRUE(isBlack(img, 15, y - 40)) << k;
        EXPECT_TRUE(isBlack(img, 22, y - 20)) << k;
        EXPECT_TRUE(isBlack(img, 525 + 15, y - 40)) << k;
        EXPECT_FALSE(isBlack(img, 15, y - 20)) << "inside the pulse";
    }
    // 1000 uV at sensitivity 1 is 40 pixels above the baseline; s = 5 samples a pixel, so
    // samples 1000..1099 lie at x = 230..249.
    for (int x = 232; x < 248; x += 3) {
        EXPECT_TRUE(isBlack(img, x, 150)) << x;
        EXPECT_FALSE(isBlack(img, x, 190)) << x;
    }
    EXPECT_TRUE(isBlack(img, 260, 190));
    // The left strips draw 2500 points (5 s): x = 30 .. 529; beyond, only the right column.
    EXPECT_TRUE(isBlack(img, 529, 190 + 90));
}

TEST(ZondraEcg, GridFrameAndWhiteSheet) {
    List ds;
    QImage img = twelveLeadSheet(ds);
    const uint32_t silver = 0xC0C0C0, grey = 0x808080, white = 0xFFFFFF;
    // Between strips 1 and 2 (y 235..265): no text, no trace.
    EXPECT_EQ(rgb(img, 310, 250), white);
    EXPECT_EQ(rgb(img, 310, 260), silver);  // every 20 pixels
    EXPECT_EQ(rgb(img, 320, 250), silver);
    EXPECT_EQ(rgb(img, 310, 240), grey);    // every 40 pixels across
    EXPECT_EQ(rgb(img, 300, 250), grey);    // every 100 pixels down
    EXPECT_EQ(rgb(img, 700, 760), grey);
    EXPECT_EQ(rgb(img, 1045, 745), white);
    // The frame: black outline on the right and bottom edges (top and left lie under the grid).
    EXPECT_TRUE(isBlack(img, 1049, 250));
    EXPECT_TRUE(isBlack(img, 310, 799));
    // Nothing of the host's red survives.
    for (int y = 0; y < img.height(); y += 7)
        for (int x = 0; x < img.width(); x += 7) ASSERT_NE(rgb(img, x, y), 0xFF0000u) << x << "," << y;
}

TEST(ZondraEcg, ModalityIsComparedTrimmedAndExactly) {
    struct Case {
        const char* modality;
        bool drawn;
    } cases[] = {{"ECG", true}, {"ECG ", true}, {"HD", true}, {"AU", true}, {"ecg", false}, {"MR", false}, {"", false}};
    for (const auto& c : cases) {
        List ds;
        buildEcg(ds, c.modality, 1, 100, 500, "uV", [](uint32_t, int) -> int16_t { return 0; });
        QImage img(400, 300, QImage::Format_RGB32);
        img.fill(Qt::red);
        EXPECT_EQ(ECG2Bitmap(&img, ds.l), c.drawn ? 1 : 0) << c.modality;
        EXPECT_EQ(rgb(img, 310, 250) == 0xFF0000u, !c.drawn) << c.modality;
    }
    QImage img(10, 10, QImage::Format_RGB32);
    EXPECT_EQ(ECG2Bitmap(nullptr, nullptr), 0);
    EXPECT_EQ(ECG2Bitmap(&img, nullptr), 0);
}

TEST(ZondraEcg, HeaderTextsAndUnits) {
    List ds;
    buildEcg(ds, "HD", 3, 10, 250, "mm[Hg]", [](uint32_t, int) -> int16_t { return 0; });
    EcgStudy st;
    st.ReadDataSet(ds.l);
    EXPECT_EQ(st.date, "10/11/2007");
    EXPECT_EQ(st.time, "13:45:01");
    EXPECT_EQ(st.name, "Doe^John");
    EXPECT_EQ(st.modality, "HD");
    ASSERT_EQ(st.waveforms.size(), 1u);
    auto& w = st.waveforms[0];
    EXPECT_EQ(w.frequency, 250);
    EXPECT_EQ(w.sampleCount, 10u);
    ASSERT_EQ(w.channels.size(), 3u);
    w.Layout(1000, 40);
    EXPECT_EQ(w.channels[1].label, "Lead 2");  // read element by element: trimmed
    EXPECT_EQ(w.channels[1].labelText, "Lead 2 50 mm Hg/div");
    EXPECT_DOUBLE_EQ(w.channels[1].unitsPerPixel, 100.0 / 40);
    EXPECT_DOUBLE_EQ(w.channels[1].samplesPerPixel, 2.5);
    EXPECT_EQ(w.channels[2].y, 190 + 180);

    // Channels beyond the sixth go to the right column at W / 2 and start again at 190.
    List ds2;
    buildEcg(ds2, "ECG", 14, 4, 500, "mV", [](uint32_t, int) -> int16_t { return 0; });
    EcgStudy st2;
    st2.ReadDataSet(ds2.l);
    ASSERT_EQ(st2.waveforms.size(), 1u);
    st2.waveforms[0].Layout(801, 40);
    const auto& ch = st2.waveforms[0].channels;
    ASSERT_EQ(ch.size(), 14u);
    EXPECT_EQ(ch[6].x, 400);
    EXPECT_EQ(ch[6].y, 190);
    EXPECT_EQ(ch[13].y, 190 + 90 * 7);
    EXPECT_EQ(ch[0].labelText, "Lead 1 0.5 mV/div");
    EXPECT_DOUBLE_EQ(ch[0].unitsPerPixel, 1.0 / 40);
}

TEST(ZondraEcg, WaveformDataShorterThanSamplesTimesChannels) {
    // 2000 samples of 4 channels announced, data for 300 sample rows only: the traces end there.
    List ds;
    buildEcg(ds, "ECG", 4, 2000, 500, "uV", [](uint32_t, int) -> int16_t { return 1000; }, 300 * 4 + 1);
    EcgStudy st;
    st.ReadDataSet(ds.l);
    ASSERT_EQ(st.waveforms.size(), 1u);
    st.waveforms[0].Layout(1050, 40);
    EXPECT_EQ(st.waveforms[0].channels[0].sampleCount, 301u);  // the odd word belongs to channel 0
    EXPECT_EQ(st.waveforms[0].channels[1].sampleCount, 300u);
    QImage img(1050, 800, QImage::Format_RGB32);
    ASSERT_EQ(ECG2Bitmap(&img, ds.l), 1);
    // Channel 2 at 1 mV: 300 samples reach x = 30 + 60 = 90; after that nothing is drawn.
    EXPECT_TRUE(isBlack(img, 70, 370 - 40));
    EXPECT_FALSE(isBlack(img, 150, 370 - 40));
    EXPECT_FALSE(isBlack(img, 150, 370));
}

TEST(ZondraEcg, SampleFileFlatAndPackedGiveTheSameSheet) {
    const auto sample = varkon::testing::pydicomTestFiles() / "waveform_ecg.dcm";
    if (!std::filesystem::exists(sample)) GTEST_SKIP() << "pydicom sample files missing";
    TempDir dir("zecg");
    // The same object in implicit VR with sequences and items of defined length (packed form).
    const std::string packed = (dir / "packed.dcm").string();
    auto r = varkon::platform::runProcess({"dcmconv", "+ti", "+e", sample.string(), packed}, std::chrono::seconds(30));
    ASSERT_EQ(r.exitCode, 0) << r.err;

    auto draw = [](const std::string& file, QImage& img) {
        List meta, ds;
        uint8_t explicitVR = 0;
        EXPECT_EQ(DICOMFile(file.c_str(), meta.l, ds.l, &explicitVR), 1) << file;
        img = QImage(1200, 800, QImage::Format_RGB32);
        img.fill(Qt::white);
        return ECG2Bitmap(&img, ds.l);
    };
    // And in explicit VR with packed sequences: their items are read with explicit VRs too.
    const std::string packedExplicit = (dir / "packed_explicit.dcm").string();
    r = varkon::platform::runProcess({"dcmconv", "+te", "+e", sample.string(), packedExplicit}, std::chrono::seconds(30));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    QImage flat, pk, pkx;
    ASSERT_EQ(draw(sample.string(), flat), 1);
    ASSERT_EQ(draw(packed, pk), 1);
    ASSERT_EQ(draw(packedExplicit, pkx), 1);
    // 12 leads at 1000 Hz: s = 10; every strip has its calibration pulse top at y - 40.
    for (int k = 0; k < 6; ++k) {
        EXPECT_TRUE(isBlack(flat, 15, 150 + 90 * k)) << k;
        EXPECT_TRUE(isBlack(flat, 600 + 15, 150 + 90 * k)) << k;
    }
    // The same sheet, except the label lines: packed code items keep their padding blank.
    int differing = 0;
    for (int y = 0; y < flat.height(); ++y) {
        bool labelLine = false;
        for (int k = 0; k < 6; ++k) labelLine |= y >= 190 + 90 * k - 72 && y < 190 + 90 * k - 50;
        if (labelLine) continue;
        for (int x = 0; x < flat.width(); ++x) differing += flat.pixel(x, y) != pk.pixel(x, y);
    }
    EXPECT_EQ(differing, 0) << "packed and flat forms differ";
    // With explicit VRs the nested code sequences are expanded as well, so their labels come
    // out trimmed, exactly as in the flat form.
    EXPECT_TRUE(flat == pkx) << "explicit packed and flat forms differ";
    // Something was traced in each strip: a black pixel right of the pulse near the baseline.
    for (int k = 0; k < 6; ++k) {
        int found = 0;
        for (int x = 40; x < 500; ++x)
            for (int y = 190 + 90 * k - 30; y < 190 + 90 * k + 30; ++y) found += isBlack(flat, x, y);
        EXPECT_GT(found, 100) << k;
    }
}

TEST(ZondraEcg, PalettedBitmapIsDrawnToo) {
    List ds;
    buildEcg(ds, "ECG", 2, 1000, 500, "uV", [](uint32_t, int) -> int16_t { return 0; });
    QImage img(600, 400, QImage::Format_Indexed8);
    img.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(0xC0, 0xC0, 0xC0), qRgb(0x80, 0x80, 0x80)});
    img.fill(0);
    ASSERT_EQ(ECG2Bitmap(&img, ds.l), 1);
    EXPECT_EQ(img.format(), QImage::Format_Indexed8);
    EXPECT_TRUE(isBlack(img, 105, 190));
    EXPECT_EQ(rgb(img, 310, 250), 0xFFFFFFu);
    EXPECT_EQ(rgb(img, 310, 260), 0xC0C0C0u);
}
