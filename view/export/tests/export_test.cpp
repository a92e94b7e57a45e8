// Export of what the image view shows, through the control: the raw dump byte for byte, the
// picture formats read back, the secondary-capture file checked with dcmdump and dciodvfy and
// loaded again; and the filters and histogram on the control's current frame.
#include <QApplication>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "platform/testing/picture_checks.h"
#include "platform/testing/tempdir.h"
#include "view/control/tdview.h"
#include "view/export/view_export.h"
#include "view/render/tests/view_fixtures.h"

using namespace varkon::view;
using viewfix::Spec;
namespace fs = std::filesystem;

namespace {

const char* const kCtClass = "1.2.840.10008.5.1.4.1.1.2";

// A 6 x 4 image of known values, column x + 6 x row: stored = value table below.
std::vector<int> ramp(int cols, int rows, int base, int step) {
    std::vector<int> v;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) v.push_back(base + step * (x + cols * y));
    return v;
}

fs::path makeFile(const fs::path& dir, const std::string& name, Spec s, const std::vector<uint8_t>& pixels,
                  const char* sopClass = nullptr) {
    fs::path p = viewfix::make(dir, name, s, pixels);
    if (sopClass) viewfix::run({"dcmodify", "-nb", "-m", std::string("(0008,0016)=") + sopClass, p.string()});
    return p;
}

std::vector<uint8_t> le16(const std::vector<int>& v) {
    std::vector<uint8_t> out;
    for (int x : v) out.push_back(uint8_t(x & 0xFF)), out.push_back(uint8_t((x >> 8) & 0xFF));
    return out;
}

std::string dcmdump(const fs::path& p) {
    std::string out;
    viewfix::run({"dcmdump", "+P", "0008,0016", "+P", "0008,0018", "+P", "0028,0010", "+P", "0028,0011", "+P", "0028,0100", "+P", "0028,0101", "+P",
                  "0028,0103", "+P", "0028,1052", "+P", "0028,1053", "+P", "0028,0002", "+P", "7fe0,0010", "+L",
                  p.string()},
                 &out);
    return out;
}

// The value of one element in dcmdump's line, e.g. "US 64" -> "64", "DS [-1024]" -> "-1024".
std::string value(const std::string& dump, const std::string& tag) {
    const size_t at = dump.find("(" + tag + ")");
    if (at == std::string::npos) return "<missing>";
    const std::string line = dump.substr(at, dump.find('\n', at) - at);
    const size_t lb = line.find('[');
    if (lb != std::string::npos) return line.substr(lb + 1, line.find(']') - lb - 1);
    std::istringstream in(line.substr(12));
    std::string vr, v;
    in >> vr >> v;
    return v;
}

int pixelLength(const std::string& dump) {
    const size_t at = dump.find("(7fe0,0010)");
    if (at == std::string::npos) return -1;
    const size_t hash = dump.find('#', at);
    return hash == std::string::npos ? -1 : std::atoi(dump.c_str() + hash + 1);
}

struct View {
    TdView v;
    explicit View(const fs::path& file, int size = 200) {
        v.resize(size, size);
        v.show();
        v.setDCMfilename(QString::fromStdString(file.string()));
    }
};

std::vector<uint8_t> picturePixels(const QImage& img) {
    const QImage g = img.convertToFormat(QImage::Format_RGB888);
    std::vector<uint8_t> out;
    for (int y = 0; y < g.height(); ++y)
        out.insert(out.end(), g.constScanLine(y), g.constScanLine(y) + 3 * g.width());
    return out;
}

}  // namespace

TEST(ViewExport, ExtensionChoosesTheFormat) {
    using K = exporting::ExportKind;
    const struct {
        const char* name;
        K kind;
    } table[] = {{"a.htm", K::HtmlCopy}, {"a.HTML", K::HtmlCopy}, {"a.jpg", K::Jpeg}, {"b.JPeG", K::Jpeg},
                 {"c.bmp", K::Bmp},      {"d.tiff", K::Tiff},     {"d.TIFF", K::Tiff}, {"e.tif", K::Raw},
                 {"f.raw", K::Raw},      {"g", K::Raw},           {"dir.jpg/h.raw", K::Raw}};
    for (const auto& t : table) EXPECT_EQ(exporting::ExportKindOf(t.name), t.kind) << t.name;
}

TEST(ViewExport, RawDumpIsByteExact) {
    varkon::testing::TempDir dir;
    // CT: stored -2000..: shown as CT numbers (intercept -1024), dumped as CT number + 1024 with
    // everything under -1024 written as 0.
    Spec ct;
    ct.Rows = 4;
    ct.Columns = 6;
    ct.Signed = true;
    ct.Extra = {"(0028,1052) DS [-1024]", "(0028,1053) DS [1]"};
    const auto ctValues = ramp(6, 4, -200, 100);  // -200 .. 2100 stored
    const auto ctPath = makeFile(dir.path(), "ct", ct, le16(ctValues), kCtClass);
    // Signed 12 bits stored, not CT: negatives get 4096 added.
    Spec s12 = ct;
    s12.BitsStored = 12;
    s12.Extra.clear();
    const auto s12Values = ramp(6, 4, -1000, 90);
    const auto s12Path = makeFile(dir.path(), "s12", s12, le16(s12Values));
    // Unsigned 16 bits with values above 32767: the file's values come back.
    Spec u16;
    u16.Rows = 4;
    u16.Columns = 6;
    const auto u16Values = ramp(6, 4, 30000, 1500);
    const auto u16Path = makeFile(dir.path(), "u16", u16, le16(u16Values));
    // 8-bit and RGB: their bytes.
    Spec g8;
    g8.Rows = 4;
    g8.Columns = 6;
    g8.BitsAllocated = g8.BitsStored = 8;
    std::vector<uint8_t> g8Bytes;
    for (int i = 0; i < 24; ++i) g8Bytes.push_back(uint8_t(i * 10));
    const auto g8Path = makeFile(dir.path(), "g8", g8, g8Bytes);
    Spec rgb = g8;
    rgb.Samples = 3;
    std::vector<uint8_t> rgbBytes;
    for (int i = 0; i < 72; ++i) rgbBytes.push_back(uint8_t(i * 3));
    const auto rgbPath = makeFile(dir.path(), "rgb", rgb, rgbBytes);

    std::vector<int> ctExpected;
    for (int v : ctValues) ctExpected.push_back(std::max(v - 1024 + 1024, 0));  // CT number + 1024
    std::vector<int> s12Expected;
    for (int v : s12Values) s12Expected.push_back(v < 0 ? v + 4096 : v);
    const struct {
        fs::path file;
        const char* name;
        std::vector<uint8_t> expected;
    } table[] = {
        {ctPath, "ct.tif", le16(ctExpected)}, {ctPath, "ct.RAW", le16(ctExpected)},
        {s12Path, "s12.raw", le16(s12Expected)}, {u16Path, "u16.dat", le16(u16Values)},
        {g8Path, "g8.raw", g8Bytes},           {rgbPath, "rgb.raw", rgbBytes},
    };
    for (const auto& t : table) {
        View w(t.file);
        ASSERT_TRUE(w.v.ImageLoaded()) << t.file;
        const fs::path out = dir.path() / t.name;
        w.v.setDCMsaveToFile(QString::fromStdString(out.string()));
        EXPECT_EQ(viewfix::readFile(out), t.expected) << t.name;
    }
    // CT numbers below -1024 are 0: stored -200 is CT number -1224.
    EXPECT_EQ(ctExpected[0], 0);
    EXPECT_EQ(ctExpected[23], 2100);
}

// Each frame of an enhanced CT whose frames have rescales and windows of their own is exported
// with its own: the raw dump holds the frame's CT numbers + 1024, and the secondary capture the
// values and window pydicom computes for that frame of the source.
TEST(ViewExport, EachFrameOfAnEnhancedCtIsWrittenWithItsOwnValues) {
    varkon::testing::TempDir dir;
    const fs::path file = dir.path() / "enhanced.dcm";
    const auto want = viewfix::makeEnhancedCt(file, "differ", false);
    ASSERT_EQ(want.size(), 3u);
    // What pydicom reads from a written file: its window and every value by its own rescale.
    const char* const readBack = R"PY(
import struct, sys, pydicom
d = pydicom.dcmread(sys.argv[1])
slope, intercept = float(d.RescaleSlope), float(d.RescaleIntercept)
stored = struct.unpack("<%dH" % (len(d.PixelData) // 2), d.PixelData)
print(int(float(d.WindowCenter)), int(float(d.WindowWidth)), " ".join(str(int(round(v * slope + intercept))) for v in stored))
)PY";
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const auto& f = want[size_t(k - 1)];
        View w(fs::path(file.string() + "#FRM" + std::to_string(k)));
        ASSERT_TRUE(w.v.ImageLoaded());
        const fs::path raw = dir.path() / ("frame" + std::to_string(k) + ".raw");
        w.v.setDCMsaveToFile(QString::fromStdString(raw.string()));
        std::vector<int> numbers;
        for (int v : f.Values) numbers.push_back(std::clamp(v + 1024, 0, 65535));
        EXPECT_EQ(viewfix::readFile(raw), le16(numbers));
        const fs::path sc = dir.path() / ("frame" + std::to_string(k) + ".dcm");
        ASSERT_TRUE(w.v.SaveDicomFile(QString::fromStdString(sc.string())));
        std::string text;
        ASSERT_TRUE(viewfix::run({"/usr/bin/python3", "-c", readBack, sc.string()}, &text));
        std::istringstream in(text);
        int centre = 0, width = 0;
        in >> centre >> width;
        EXPECT_EQ(centre, f.Centre);
        EXPECT_EQ(width, f.Width);
        std::vector<int> values;
        for (int v = 0; in >> v;) values.push_back(v);
        EXPECT_EQ(values, f.Values);
    }
}

TEST(ViewExport, PictureFormatsReadBack) {
    varkon::testing::TempDir dir;
    Spec s;
    s.Rows = 32;
    s.Columns = 48;
    s.BitsStored = 12;
    s.Extra = {"(0028,1050) DS [2048]", "(0028,1051) DS [4096]"};
    std::vector<int> v;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) v.push_back((x * 85 + y * 40) % 4096);
    const auto file = makeFile(dir.path(), "pic", s, le16(v));
    View w(file);
    ASSERT_TRUE(w.v.ImageLoaded());
    const QImage shown = w.v.Image->Picture.convertToFormat(QImage::Format_RGB888);
    ASSERT_FALSE(shown.isNull());
    // The independent judge: the image as dcm2pnm draws it under the file's window, stretched as
    // the view fits it (the square pixels fill the picture); a stretched pixel may stray one grey
    // level more than a drawn one, the weights being rounded differently.
    int samples = 0;
    const std::vector<uint8_t> grey = viewfix::rendered(file, {"+Ww", "2048", "4096"}, samples);
    ASSERT_EQ(samples, 1);
    ASSERT_EQ(grey.size(), 48u * 32u);
    QImage drawn(48, 32, QImage::Format_Grayscale8);
    for (int y = 0; y < 32; ++y) std::memcpy(drawn.scanLine(y), grey.data() + y * 48, 48);
    const QImage want = varkon::testing::Stretched(drawn, shown.width(), shown.height());

    // BMP: the picture as it is.
    const fs::path bmp = dir.path() / "p.bmp";
    w.v.setDCMsaveToFile(QString::fromStdString(bmp.string()));
    QImage b(QString::fromStdString(bmp.string()));
    ASSERT_FALSE(b.isNull());
    EXPECT_EQ(picturePixels(b), picturePixels(shown));
    EXPECT_EQ(varkon::testing::PixelsOff(b, want, 3), 0);

    // ".tiff": a TIFF read back by libtiff (Qt's TIFF reader and tiffinfo) with the shown pixels.
    const fs::path tiff = dir.path() / "p.tiff";
    w.v.setDCMsaveToFile(QString::fromStdString(tiff.string()));
    QImage t(QString::fromStdString(tiff.string()), "TIFF");
    ASSERT_FALSE(t.isNull());
    EXPECT_EQ(picturePixels(t), picturePixels(shown));
    EXPECT_EQ(varkon::testing::PixelsOff(t, want, 3), 0);
    std::string info;
    EXPECT_TRUE(viewfix::run({"tiffinfo", tiff.string()}, &info));
    const std::string size = "Image Width: " + std::to_string(shown.width()) + " Image Length: " +
                             std::to_string(shown.height());
    EXPECT_NE(info.find(size), std::string::npos) << info;

    // JPEG by either extension, read back within the losses of quality 75.
    for (const char* name : {"p.jpg", "p.JPEG"}) {
        const fs::path jpg = dir.path() / name;
        w.v.setDCMsaveToFile(QString::fromStdString(jpg.string()));
        QImage j(QString::fromStdString(jpg.string()), "JPEG");
        ASSERT_FALSE(j.isNull()) << name;
        ASSERT_EQ(j.size(), shown.size());
        double sum = 0;
        const auto a = picturePixels(j), e = picturePixels(shown);
        for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(e[i]));
        EXPECT_LT(sum / double(a.size()), 12.0) << name;
        EXPECT_LT(varkon::testing::MeanDifference(j, want), 6.0) << name;
        std::string q;
        EXPECT_TRUE(viewfix::run({"identify", "-format", "%Q", jpg.string()}, &q));
        EXPECT_EQ(q.substr(0, 2), "75") << name;
    }

    // ".htm" copies the loaded file.
    const fs::path htm = dir.path() / "copy.htm";
    w.v.setDCMsaveToFile(QString::fromStdString(htm.string()));
    EXPECT_EQ(viewfix::readFile(htm), viewfix::readFile(file));

    // Without a picture the picture formats write nothing; a folder that is not there is
    // reported, not thrown.
    TdView empty;
    empty.setDCMsaveToFile(QString::fromStdString((dir.path() / "none.bmp").string()));
    EXPECT_FALSE(fs::exists(dir.path() / "none.bmp"));
    QString msg;
    w.v.OnMessage = [&](const QString& m) { msg = m; };
    w.v.setDCMsaveToFile(QString::fromStdString((dir.path() / "no/such/x.raw").string()));
    EXPECT_FALSE(msg.isEmpty());
}

// The largest difference between two pictures of equal size (256 when the sizes differ).
int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 256;
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

// The "Error" lines dciodvfy gives for a file.
std::set<std::string> dciodvfyErrors(const fs::path& p) {
    std::string out;
    viewfix::run({"sh", "-c", "dciodvfy '" + p.string() + "' 2>&1 || true"}, &out);
    std::set<std::string> e;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Error", 0) == 0) e.insert(line);
    return e;
}

// The written file, loaded into a second view at the same window, shows the same pixels.
void expectSameImage(TdView& original, const fs::path& saved, const std::string& what) {
    View again(saved, original.width());
    ASSERT_TRUE(again.v.ImageLoaded()) << what;
    again.v.setDCMwinCenter(original.DCMwinCenter());
    again.v.setDCMwinWidth(original.DCMwinWidth());
    original.setDCMwinCenter(original.DCMwinCenter());
    EXPECT_EQ(again.v.Image->Picture.size(), original.Image->Picture.size()) << what;
    EXPECT_EQ(picturePixels(again.v.Image->Picture), picturePixels(original.Image->Picture)) << what;
    for (int y : {0, 3})
        for (int x : {0, 5}) EXPECT_EQ(again.v.PixelValueAt(x, y), original.PixelValueAt(x, y)) << what;
}

TEST(ViewExport, SaveDicomFileAfterATurnWritesTheTurnedImage) {
    varkon::testing::TempDir dir;
    Spec s;
    s.Rows = 16;
    s.Columns = 24;
    s.BitsStored = 12;
    s.Extra = {"(0028,1050) DS [40]", "(0028,1051) DS [400]", "(0028,1052) DS [-1024]", "(0028,1053) DS [1]",
               "(0010,0020) LO [PID1]", "(0008,0020) DA [20200101]"};
    std::vector<int> v;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) v.push_back(700 + 40 * x + 3 * y);
    const auto file = makeFile(dir.path(), "ct", s, le16(v), kCtClass);
    View w(file);
    ASSERT_TRUE(w.v.ImageLoaded());
    w.v.setDCMimageRotationAngle(90);
    const fs::path out = dir.path() / "sc.dcm";
    ASSERT_TRUE(w.v.SaveDicomFile(QString::fromStdString(out.string())));
    const std::string d = dcmdump(out);
    EXPECT_EQ(value(d, "0028,0010"), "24") << d;  // rows = the source's columns
    EXPECT_EQ(value(d, "0028,0011"), "16") << d;
    EXPECT_EQ(value(d, "0028,1052"), "-1024.00") << d;  // the values keep their meaning
    EXPECT_NE(d.find("(7fe0,0010) OW"), std::string::npos) << d;
    EXPECT_EQ(pixelLength(d), 768) << d;  // 24 x 16 x 2 bytes
    EXPECT_EQ(value(d, "0008,0016"), "=SecondaryCaptureImageStorage") << d;
    EXPECT_NE(value(d, "0008,0018"), "<missing>");
    expectSameImage(w.v, out, "turned CT");

    // dciodvfy finds no error in our file that it does not also find in a secondary capture
    // made by the DICOM toolkit from a picture.
    const fs::path jpg = dir.path() / "shown.jpg";
    w.v.setDCMsaveToFile(QString::fromStdString(jpg.string()));
    const fs::path ref = dir.path() / "ref.dcm";
    viewfix::run({"img2dcm", jpg.string(), ref.string()});
    const auto ours = dciodvfyErrors(out), theirs = dciodvfyErrors(ref);
    for (const auto& e : ours) EXPECT_TRUE(theirs.count(e)) << "only in ours: " << e;
}

TEST(ViewExport, SaveDicomFileOfSignedEightBitAndColourImages) {
    varkon::testing::TempDir dir;
    // Signed values below 0: written offset by 32768 as unsigned values; the intercept moves
    // by the same amount, so the file shows what the view showed.
    Spec sg;
    sg.Rows = 4;
    sg.Columns = 6;
    sg.Signed = true;
    sg.Extra = {"(0028,1050) DS [0]", "(0028,1051) DS [3000]"};
    const auto sgPath = makeFile(dir.path(), "signed", sg, le16(ramp(6, 4, -1200, 100)));
    Spec g8;
    g8.Rows = 4;
    g8.Columns = 6;
    g8.BitsAllocated = g8.BitsStored = 8;
    std::vector<uint8_t> g8Bytes;
    for (int i = 0; i < 24; ++i) g8Bytes.push_back(uint8_t(i * 10 + 5));
    const auto g8Path = makeFile(dir.path(), "g8", g8, g8Bytes);
    Spec rgb = g8;
    rgb.Rows = 3;  // odd pixel data length: 3 x 6 x 3 = 54, even; 8-bit 5 x 5 below is odd
    rgb.Samples = 3;
    std::vector<uint8_t> rgbBytes;
    for (int i = 0; i < 54; ++i) rgbBytes.push_back(uint8_t(i * 4));
    const auto rgbPath = makeFile(dir.path(), "rgb", rgb, rgbBytes);
    Spec odd = g8;
    odd.Rows = odd.Columns = 5;
    const auto oddPath = makeFile(dir.path(), "odd", odd, std::vector<uint8_t>(25, 60));

    const struct {
        fs::path file;
        const char* pr;
        const char* bits;
        const char* intercept;
        const char* samples;
        int length;
    } table[] = {
        {sgPath, "0", "16", "-32768.00", "1", 48},
        {g8Path, "0", "8", "0.00", "1", 24},
        {rgbPath, "0", "8", "0.00", "3", 54},
        {oddPath, "0", "8", "0.00", "1", 26},  // 25 bytes and one of padding
    };
    for (const auto& t : table) {
        View w(t.file);
        ASSERT_TRUE(w.v.ImageLoaded()) << t.file;
        const fs::path out = dir.path() / ("sc_" + t.file.filename().string());
        ASSERT_TRUE(w.v.SaveDicomFile(QString::fromStdString(out.string()))) << t.file;
        const std::string d = dcmdump(out);
        EXPECT_EQ(value(d, "0028,0103"), t.pr) << d;
        EXPECT_EQ(value(d, "0028,0101"), t.bits) << d;
        EXPECT_EQ(value(d, "0028,1052"), t.intercept) << d;
        EXPECT_EQ(value(d, "0028,0002"), t.samples) << d;
        EXPECT_EQ(pixelLength(d), t.length) << d;
        if (std::string(t.samples) == "1") expectSameImage(w.v, out, t.file.string());
        else {
            View again(out);
            EXPECT_EQ(picturePixels(again.v.Image->Picture), picturePixels(w.v.Image->Picture));
        }
    }
    // Nothing loaded: no file, and false.
    TdView empty;
    const fs::path none = dir.path() / "none.dcm";
    EXPECT_FALSE(empty.SaveDicomFile(QString::fromStdString(none.string())));
    EXPECT_FALSE(fs::exists(none));
}

// Photometric Interpretation of a written file and its "Error" lines from dciodvfy.
std::string photometricOf(const fs::path& p) {
    std::string out;
    viewfix::run({"dcmdump", "+P", "0028,0004", p.string()}, &out);
    return value(out, "0028,0004");
}

TEST(ViewExport, SaveDicomFileOfMonochrome1ShowsTheSamePicture) {
    varkon::testing::TempDir dir;
    // 12 bits stored with a window; signed with slope and intercept and a window; 8-bit without
    // a window; unsigned 16-bit with values above 32767 (held offset in the view), no window.
    Spec u12;
    u12.Rows = 16;
    u12.Columns = 24;
    u12.BitsStored = 12;
    u12.Photometric = "MONOCHROME1";
    u12.Extra = {"(0028,1050) DS [1500]", "(0028,1051) DS [2000]"};
    std::vector<int> u12Values;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) u12Values.push_back((x * 170 + y * 13) % 4096);
    Spec sg = u12;
    sg.BitsStored = 16;
    sg.Signed = true;
    sg.Extra = {"(0028,1050) DS [200]", "(0028,1051) DS [3000]", "(0028,1052) DS [-100]", "(0028,1053) DS [2]"};
    Spec g8 = u12;
    g8.BitsAllocated = g8.BitsStored = 8;
    g8.Extra.clear();
    std::vector<uint8_t> g8Bytes;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) g8Bytes.push_back(uint8_t((x * 11 + y * 7) % 256));
    Spec u16 = u12;
    u16.BitsStored = 16;
    u16.Extra.clear();
    const struct {
        fs::path file;
        std::vector<std::string> window;
    } table[] = {
        {makeFile(dir.path(), "m1_u12", u12, le16(u12Values)), {"+Wi", "1"}},
        {makeFile(dir.path(), "m1_signed", sg, le16(ramp(24, 16, -1200, 9))), {"+Wi", "1"}},
        {makeFile(dir.path(), "m1_8bit", g8, g8Bytes), {"+Wm"}},
        {makeFile(dir.path(), "m1_u16", u16, le16(ramp(24, 16, 20000, 110))), {"+Wm"}},
    };
    for (const auto& t : table) {
        const std::string what = t.file.filename().string();
        View w(t.file);
        ASSERT_TRUE(w.v.ImageLoaded()) << what;
        const fs::path out = dir.path() / ("sc_" + what);
        ASSERT_TRUE(w.v.SaveDicomFile(QString::fromStdString(out.string()))) << what;
        EXPECT_EQ(photometricOf(out), "MONOCHROME2") << what;
        int srcSamples = 0, ourSamples = 0;
        const auto source = viewfix::rendered(t.file, t.window, srcSamples);
        const auto ours = viewfix::rendered(out, t.window, ourSamples);
        ASSERT_FALSE(source.empty()) << what;
        // The source spans dark and bright, so a picture written without its inversion differs.
        const auto [lo, hi] = std::minmax_element(source.begin(), source.end());
        EXPECT_GT(int(*hi) - int(*lo), 200) << what;
        EXPECT_EQ(ourSamples, 1) << what;
        EXPECT_EQ(largestDifference(ours, source), 0) << what;  // the very same picture
        // A second view, each at its file's own window, shows it as the first did (within the
        // view's own rounding of a window, twice).
        View again(out);
        ASSERT_TRUE(again.v.ImageLoaded()) << what;
        EXPECT_LE(largestDifference(picturePixels(again.v.Image->Picture), picturePixels(w.v.Image->Picture)), 4)
            << what;
        EXPECT_TRUE(dciodvfyErrors(out).empty()) << what << ": " << *dciodvfyErrors(out).begin();
    }
}

TEST(ViewExport, SaveDicomFileOfPaletteColourWritesItsColours) {
    varkon::testing::TempDir dir;
    // 8-bit indices 0..255 through 200 16-bit entries from index 10: indices below 10 take the
    // first entry, those past 209 the last.
    Spec s8;
    s8.Rows = s8.Columns = 16;
    s8.BitsAllocated = s8.BitsStored = 8;
    std::vector<uint8_t> idx8;
    for (int i = 0; i < 256; ++i) idx8.push_back(uint8_t(i));
    const auto p16 = viewfix::palette200From10();
    // 8-bit entries packed two to a word, as 8 bits allocated store them.
    const auto packed = viewfix::packedBytePalette();
    // 16-bit indices around a first mapped value above 32767, which the view holds offset.
    Spec s16;
    s16.Rows = 16;
    s16.Columns = 20;
    const std::vector<int> idx16 = viewfix::indicesAround40000();
    const auto high = viewfix::palette700From40000();
    std::vector<int> idx8Values(idx8.begin(), idx8.end());
    const struct {
        fs::path file;
        const viewfix::PaletteFixture& palette;
        std::vector<int> indices;
        bool dcmtkAgrees;  // DICOM toolkit reads packed 8-bit entries another way
    } table[] = {
        {viewfix::makePaletteFile(dir.path(), "pal8", s8, idx8, p16), p16, idx8Values, true},
        {viewfix::makePaletteFile(dir.path(), "pal8_packed", s8, idx8, packed), packed, idx8Values, false},
        {viewfix::makePaletteFile(dir.path(), "pal16", s16, le16(idx16), high), high, idx16, true},
    };
    for (const auto& t : table) {
        const std::string what = t.file.filename().string();
        View w(t.file);
        ASSERT_TRUE(w.v.ImageLoaded()) << what;
        const fs::path out = dir.path() / ("sc_" + what);
        ASSERT_TRUE(w.v.SaveDicomFile(QString::fromStdString(out.string()))) << what;
        const std::string d = dcmdump(out);
        EXPECT_EQ(photometricOf(out), "RGB") << what;
        EXPECT_EQ(value(d, "0028,0002"), "3") << what;
        EXPECT_EQ(value(d, "0028,0100"), "8") << what;
        const size_t n = t.indices.size();
        EXPECT_EQ(pixelLength(d), int(3 * n)) << what;
        std::vector<uint8_t> expected;
        for (int i : t.indices)
            for (int c = 0; c < 3; ++c) expected.push_back(t.palette.colour(c, i));
        const auto bytes = viewfix::readFile(out);
        ASSERT_GE(bytes.size(), 3 * n);
        EXPECT_EQ(std::vector<uint8_t>(bytes.end() - std::ptrdiff_t(3 * n), bytes.end()), expected) << what;
        int samples = 0;
        const auto ours = viewfix::rendered(out, {}, samples);
        EXPECT_EQ(samples, 3) << what;
        EXPECT_EQ(ours, expected) << what;
        if (t.dcmtkAgrees) EXPECT_EQ(largestDifference(ours, viewfix::rendered(t.file, {}, samples)), 0) << what;
        EXPECT_TRUE(dciodvfyErrors(out).empty()) << what << ": " << *dciodvfyErrors(out).begin();
    }

    // A bare data set (no preamble): the colours the view shows it with.
    {
        const auto full = viewfix::wordPalette(256, 0, {[](int k) { return uint16_t(k << 8); },
                                               [](int k) { return uint16_t((255 - k) << 8); },
                                               [](int k) { return uint16_t((k * 5 % 256) << 8); }});
        const fs::path part10 = viewfix::makePaletteFile(dir.path(), "bare_part10", s8, idx8, full);
        const fs::path bare = dir.path() / "bare.dcm";
        ASSERT_TRUE(viewfix::run({"dcmconv", "-F", "+ti", part10.string(), bare.string()}));
        View w(bare);
        ASSERT_TRUE(w.v.ImageLoaded());
        const fs::path out = dir.path() / "sc_bare.dcm";
        ASSERT_TRUE(w.v.SaveDicomFile(QString::fromStdString(out.string())));
        std::vector<uint8_t> expected;
        for (int i : idx8Values)
            for (int c = 0; c < 3; ++c) expected.push_back(full.colour(c, i));
        int samples = 0;
        EXPECT_EQ(viewfix::rendered(out, {}, samples), expected);
    }

    // A palette image whose tables are missing is not written as grey values: false, no file.
    Spec bare = s8;
    bare.Photometric = "PALETTE COLOR";
    View w(viewfix::make(dir.path(), "no_tables", bare, idx8));
    ASSERT_TRUE(w.v.ImageLoaded());
    const fs::path none = dir.path() / "sc_none.dcm";
    EXPECT_FALSE(w.v.SaveDicomFile(QString::fromStdString(none.string())));
    EXPECT_FALSE(fs::exists(none));
}

TEST(ViewFilters, FiltersWorkOnTheCurrentFrameAndShowAtOnce) {
    varkon::testing::TempDir dir;
    Spec flat;
    flat.Rows = flat.Columns = 8;
    flat.BitsAllocated = flat.BitsStored = 8;
    std::vector<uint8_t> bytes(64, 100);
    bytes[0] = 7;  // a corner keeps its value (and only its neighbour (1,1) sees it)
    const auto flatPath = makeFile(dir.path(), "flat", flat, bytes);
    View w(flatPath);
    ASSERT_TRUE(w.v.ImageLoaded());
    auto buffer = [&] { return w.v.Engine().Buffers().B8; };
    w.v.DCMSharpenImage(1, false);
    EXPECT_EQ(buffer()[27], 100);  // flat: unchanged
    EXPECT_EQ(buffer()[9], 111);   // (16 x 100 - 7 x 100 - 7) / 8
    w.v.DCMLaplaceFilter(1, false);
    const auto l = buffer();
    EXPECT_EQ(l[0], 7);
    EXPECT_EQ(l[1], 100);  // border kept
    EXPECT_EQ(l[27], 0);   // flat interior 0
    EXPECT_EQ(l[36], 0);
    const QImage dark = w.v.Image->Picture.copy();
    // Reload reads the frame again, then filters once.
    w.v.DCMSharpenImage(1, true);
    EXPECT_EQ(buffer()[27], 100);
    EXPECT_EQ(buffer()[9], 111);  // the frame read again, then filtered once
    EXPECT_NE(picturePixels(w.v.Image->Picture), picturePixels(dark));
    // Edge enhance twice without reload: a step grows each time.
    Spec step = flat;
    std::vector<uint8_t> s(64, 100);
    for (int y = 0; y < 8; ++y)
        for (int x = 4; x < 8; ++x) s[y * 8 + x] = 120;
    View e(makeFile(dir.path(), "step", step, s));
    e.v.DCMEdgeEnhance(1, false);
    const int once = e.v.Engine().Buffers().B8[2 * 8 + 4];
    e.v.DCMEdgeEnhance(1, false);
    EXPECT_EQ(once, 140);
    EXPECT_EQ(e.v.Engine().Buffers().B8[2 * 8 + 4], 220);  // 5 x 140 - 80 - 120 - 2 x 140
    filters::Histogram4097 h;
    e.v.get16bitHistogramm(h);
    EXPECT_EQ(std::count(h.begin(), h.end(), 0), 4097);  // 8-bit image: all zeros

    // Histogram of a known 16-bit image: values 0..4096 counted, others not.
    Spec h16;
    h16.Rows = 2;
    h16.Columns = 4;
    h16.Signed = true;
    View hv(makeFile(dir.path(), "h16", h16, le16({0, 5, 5, 4096, 4097, -1, 5000, 5})));
    hv.v.get16bitHistogramm(h);
    EXPECT_EQ(h[0], 1);
    EXPECT_EQ(h[5], 3);
    EXPECT_EQ(h[4096], 1);
    int total = 0;
    for (auto c : h) total += c;
    EXPECT_EQ(total, 5);
}

TEST(ViewExport, ConvertRaw2BmpShowsTheRawFileAtFullSize) {
    varkon::testing::TempDir dir;
    // A headerless file: 16 bytes of something else, then 6 x 4 16-bit values, rising by row.
    const fs::path raw = dir.path() / "slice.raw";
    {
        std::vector<uint8_t> bytes(16, 0xEE);
        std::vector<int> v;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) v.push_back(1000 * y);
        const auto px = le16(v);
        bytes.insert(bytes.end(), px.begin(), px.end());
        std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    varkon::imageio::DICOMdata layout;
    layout.Columns = 6;
    layout.Rows = 4;
    layout.FrameCount = 1;
    layout.ImageStart = 16;
    layout.LittleEndian = 1;
    layout.BitsAllocated = 16;
    layout.SamplesPerPixel = 1;
    for (bool flip : {false, true}) {
        TdView v;
        v.resize(200, 200);
        v.show();
        const fs::path bmp = dir.path() / (flip ? "flip.bmp" : "plain.bmp");
        v.ConvertRAW2BMP(QString::fromStdString(raw.string()), QString::fromStdString(bmp.string()), flip, layout);
        QImage b(QString::fromStdString(bmp.string()));
        ASSERT_FALSE(b.isNull()) << flip;
        EXPECT_EQ(b.size(), QSize(6, 4));
        const int top = qGray(b.pixel(2, 0)), bottom = qGray(b.pixel(2, 3));
        if (flip) EXPECT_GT(top, bottom + 100);
        else EXPECT_LT(top + 100, bottom);
        EXPECT_EQ(picturePixels(b), picturePixels(v.Image->Picture));
    }
    // A layout without a size writes nothing and says so.
    TdView v;
    QString msg;
    v.OnMessage = [&](const QString& m) { msg = m; };
    v.ConvertRAW2BMP(QString::fromStdString(raw.string()), QString::fromStdString((dir.path() / "none.bmp").string()),
                     false, varkon::imageio::DICOMdata{});
    EXPECT_FALSE(fs::exists(dir.path() / "none.bmp"));
    EXPECT_FALSE(msg.isEmpty());
}
