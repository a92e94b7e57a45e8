// Thumbnails: sizes, windowing, inversion and the black border, checked on the rendered pixels
// and on the JPEG file (decoded again, within JPEG's error).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fixtures.h"
#include "platform/testing/enhanced_ct.h"
#include "platform/testing/tempdir.h"
#include "zondra/codecs/jpeg_codec.h"
#include "zondra/codecs/thumbnail.h"
#include "zondra/zondra_exports.h"

using namespace varkon::zondra;
using varkon::testing::TempDir;

namespace {

// A 512 x 512 16-bit image whose value is 240 everywhere except a dark left half (-1000).
zfix::ImageSpec ctSpec(const char* photometric) {
    zfix::ImageSpec s;
    s.rows = s.columns = 512;
    s.bitsAllocated = s.bitsStored = 16;
    s.photometric = photometric;
    s.windowCenter = 40;
    s.windowWidth = 400;
    return s;
}

std::vector<uint8_t> ctPixels() {
    std::vector<uint8_t> px(512 * 512 * 2);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            int16_t v = x < 256 ? -1000 : 240;
            px[(y * 512 + x) * 2] = static_cast<uint8_t>(v);
            px[(y * 512 + x) * 2 + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        }
    return px;
}

// Decodes a baseline JPEG file with the library's own 8-bit decoder.
bool decodeJpegFile(const std::string& file, int w, int h, int comps, std::vector<uint8_t>& out) {
    std::string bytes = zfix::readAll(file);
    out.assign(static_cast<size_t>(w) * h * comps, 0);
    JpegFrameInfo info;
    if (DecodeJpeg8(reinterpret_cast<const uint8_t*>(bytes.data()), out.data(), static_cast<uint32_t>(bytes.size()), out.size(), &info) != 0)
        return false;
    return info.width == w && info.height == h && info.components == comps;
}

void expectBlackBorder(const ThumbPicture& p) {
    for (int x = 0; x < p.width; ++x)
        for (int c = 0; c < p.components; ++c) {
            EXPECT_EQ(p.pixels[x * p.components + c], 0) << "first row " << x;
            EXPECT_EQ(p.pixels[((p.height - 1) * p.width + x) * p.components + c], 0) << "last row " << x;
        }
    for (int y = 0; y < p.height; ++y)
        for (int c = 0; c < p.components; ++c) {
            EXPECT_EQ(p.pixels[(y * p.width) * p.components + c], 0) << "first column " << y;
            EXPECT_EQ(p.pixels[(y * p.width + p.width - 1) * p.components + c], 0) << "last column " << y;
        }
}

}  // namespace

TEST(ZondraThumbnail, WindowedGreyAndMonochrome1Inversion) {
    TempDir dir("zthumb");
    for (const char* photometric : {"MONOCHROME2", "MONOCHROME1"}) {
        SCOPED_TRACE(photometric);
        const bool inverted = std::string(photometric) == "MONOCHROME1";
        const std::string src = (dir / (std::string(photometric) + ".dcm")).string();
        ASSERT_EQ(zfix::makeImage(src, ctSpec(photometric), ctPixels()), "");
        zfix::DataSet d(src);
        ASSERT_TRUE(d.ok);
        ThumbPicture p;
        ASSERT_TRUE(RenderThumbnail(d.ds, 128, p));
        ASSERT_EQ(p.width, 128);
        ASSERT_EQ(p.height, 128);
        expectBlackBorder(p);
        // v = 240: 127 + (200 x 255) / 400 = 254, inverted 127 - 127 = 0.
        EXPECT_EQ(p.pixels[64 * 128 + 100], inverted ? 0 : 254);
        // v = -1000 lies below the window: 0, inverted 255.
        EXPECT_EQ(p.pixels[64 * 128 + 20], inverted ? 255 : 0);

        const std::string out = (dir / (std::string(photometric) + "_t.bmp")).string();
        const std::string jpg = (dir / (std::string(photometric) + "_t.jpg")).string();
        ASSERT_EQ(CreateThumbnail(out.c_str(), src.c_str(), 128), 1);
        EXPECT_FALSE(std::filesystem::exists(out));
        std::vector<uint8_t> j;
        ASSERT_TRUE(decodeJpegFile(jpg, 128, 128, 1, j));
        EXPECT_NEAR(j[64 * 128 + 100], inverted ? 0 : 254, 4);
        EXPECT_NEAR(j[64 * 128 + 20], inverted ? 255 : 0, 4);
        EXPECT_NEAR(j[64 * 128 + 127], 0, 6);
    }
}

TEST(ZondraThumbnail, EightBitUsesFixedCentreAndRescale) {
    zfix::ImageSpec s;
    s.rows = 100;
    s.columns = 200;
    s.windowCenter = 10;   // ignored for 8 bits: the centre is 127
    s.windowWidth = 0;     // written as absent
    std::vector<uint8_t> px(100 * 200, 200);
    TempDir dir("zthumb8");
    const std::string src = (dir / "a.dcm").string();
    ASSERT_EQ(zfix::makeImage(src, s, px), "");
    zfix::DataSet d(src);
    ThumbPicture p;
    ASSERT_TRUE(RenderThumbnail(d.ds, 50, p));
    EXPECT_EQ(p.width, 50);
    EXPECT_EQ(p.height, 25);
    // 127 + ((200 - 127) x 255) / 255 = 200.
    EXPECT_EQ(p.pixels[10 * 50 + 10], 200);
    expectBlackBorder(p);

    TImages img;
    LoadImageAttributes(img, d.ds);
    img.RescaleSlope = 2;
    img.RescaleIntercept = -300.5f;
    ApplyRescale(img);
    EXPECT_EQ(img.WindowCenter, 127);
    EXPECT_EQ(img.WindowWidth, 255);
    EXPECT_EQ(img.Pixels[0], static_cast<uint8_t>(99));  // trunc(400 - 300.5) = 99
}

TEST(ZondraThumbnail, RgbNearestNeighbourInterleavedAndPlanar) {
    zfix::ImageSpec s;
    s.rows = 60;
    s.columns = 80;
    s.samples = 3;
    s.photometric = "RGB";
    std::vector<uint8_t> px(60 * 80 * 3);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            px[(y * 80 + x) * 3] = static_cast<uint8_t>(x * 3);
            px[(y * 80 + x) * 3 + 1] = static_cast<uint8_t>(y * 4);
            px[(y * 80 + x) * 3 + 2] = 77;
        }
    TempDir dir("zthumbrgb");
    const std::string src = (dir / "rgb.dcm").string();
    ASSERT_EQ(zfix::makeImage(src, s, px), "");
    zfix::DataSet d(src);
    ThumbPicture p;
    ASSERT_TRUE(RenderThumbnail(d.ds, 40, p));  // scale 0.5
    ASSERT_EQ(p.height, 30);
    expectBlackBorder(p);
    const uint8_t* q = &p.pixels[(10 * 40 + 7) * 3];  // source (14, 20)
    EXPECT_EQ(q[0], 42);
    EXPECT_EQ(q[1], 80);
    EXPECT_EQ(q[2], 77);

    // The same picture stored as planes.
    DataElement* pc = FindTag(d.ds, 0x0028, 0x0006);
    ASSERT_TRUE(pc);
    pc->Value[0] = 1;
    DataElement* pd = FindTag(d.ds, 0x7FE0, 0x0010);
    const size_t plane = 60 * 80;
    for (size_t k = 0; k < plane; ++k)
        for (int c = 0; c < 3; ++c) pd->Value[c * plane + k] = px[k * 3 + c];
    ThumbPicture p2;
    ASSERT_TRUE(RenderThumbnail(d.ds, 40, p2));
    EXPECT_EQ(p2.pixels, p.pixels);

    const std::string jpg = (dir / "rgb_thumb.jpg").string();
    ASSERT_EQ(CreateThumbnail((dir / "rgb_thumb").c_str(), src.c_str(), 40), 1);
    std::vector<uint8_t> j;
    ASSERT_TRUE(decodeJpegFile(jpg, 40, 30, 3, j));
}

TEST(ZondraThumbnail, RefusedInputsWriteNoFile) {
    TempDir dir("zthumbno");
    // Multi-frame: the pixel data is a multiple of one frame.
    zfix::ImageSpec multi;
    multi.frames = 3;
    const std::string mf = (dir / "multi.dcm").string();
    ASSERT_EQ(zfix::makeImage(mf, multi, zfix::makePixels(multi)), "");
    // Compressed: the same single frame in JPEG lossless.
    zfix::ImageSpec single;
    const std::string sf = (dir / "single.dcm").string(), jl = (dir / "jl.dcm").string();
    ASSERT_EQ(zfix::makeImage(sf, single, zfix::makePixels(single)), "");
    ASSERT_EQ(zfix::run({"dcmcjpeg", "+e1", sf, jl}).exitCode, 0);
    const std::string out = (dir / "t.jpg").string();
    EXPECT_EQ(CreateThumbnail(out.c_str(), mf.c_str(), 64), 0);
    EXPECT_EQ(CreateThumbnail(out.c_str(), jl.c_str(), 64), 0);
    EXPECT_EQ(CreateThumbnail(out.c_str(), (dir / "none.dcm").c_str(), 64), 0);
    EXPECT_EQ(CreateThumbnail(out.c_str(), sf.c_str(), 0), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    // An unwritable place is a failure, not a crash.
    EXPECT_EQ(CreateThumbnail((dir / "no" / "t.jpg").c_str(), sf.c_str(), 64), 0);
    EXPECT_EQ(CreateThumbnail(out.c_str(), sf.c_str(), 64), 1);
    EXPECT_TRUE(std::filesystem::exists(out));
    EXPECT_EQ(ThumbnailFileName("/a.b/c"), "/a.b/c.jpg");
    EXPECT_EQ(ThumbnailFileName("/a/c.bmp"), "/a/c.jpg");
}

// Rows, Columns, Bits Allocated or Photometric Interpretation coming again after the pixel
// data (a crafted file; the writer keeps the list's order) describe more pixels than were
// taken: no thumbnail, and no read beyond the copied pixels (AddressSanitizer watches).
TEST(ZondraThumbnail, AttributesAfterThePixelDataGiveNoThumbnail) {
    TempDir dir("zthumbafter");
    struct After {
        uint16_t element;
        const char* vr;
        uint16_t number;  // for US
        const char* text;  // for CS
    };
    struct Case {
        const char* what;
        uint16_t bits;
        const char* photometric;
        std::vector<After> after;
    } cases[] = {
        {"rows and columns grow", 16, "MONOCHROME2", {{0x0010, "US", 512, nullptr}, {0x0011, "US", 512, nullptr}}},
        {"columns grow", 8, "MONOCHROME2", {{0x0011, "US", 4096, nullptr}}},
        {"8 bits become 16", 8, "MONOCHROME2", {{0x0100, "US", 16, nullptr}}},
        {"grey becomes RGB", 8, "MONOCHROME2", {{0x0004, "CS", 0, "RGB"}}},
        {"RGB planes grow", 8, "RGB", {{0x0010, "US", 300, nullptr}, {0x0006, "US", 1, nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TList* ds = TList_New();
        AddTextTag(ds, 0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7");
        AddTextTag(ds, 0x0008, 0x0018, "UI", "1.2.3.4.5");
        AddTextTag(ds, 0x0028, 0x0004, "CS", c.photometric);
        AddUInt16Tag(ds, 0x0028, 0x0010, "US", 16);
        AddUInt16Tag(ds, 0x0028, 0x0011, "US", 16);
        AddUInt16Tag(ds, 0x0028, 0x0100, "US", c.bits);
        const size_t bytes = 16 * 16 * (c.bits / 8) * (std::string(c.photometric) == "RGB" ? 3 : 1);
        std::vector<uint8_t> px(bytes, 0x55);
        AddTag(ds, 0x7FE0, 0x0010, uint32_t(bytes), px.data(), c.bits == 8 ? "OB" : "OW");
        for (const After& a : c.after) {
            if (a.text) AddTextTag(ds, 0x0028, a.element, a.vr, a.text);
            else AddUInt16Tag(ds, 0x0028, a.element, a.vr, a.number);
        }
        ThumbPicture pic;
        EXPECT_FALSE(RenderThumbnail(ds, 64, pic));

        TList* meta = TList_New();
        BuildMetaHeader(meta, "1.2.840.10008.5.1.4.1.1.7", "1.2.3.4.5", kExplicitVRLittleEndian, true);
        const std::string file = (dir / "crafted.dcm").string(), out = (dir / "t.jpg").string();
        ASSERT_TRUE(WriteDicomFile(file, meta, ds, true));
        EXPECT_EQ(CreateThumbnail(out.c_str(), file.c_str(), 64), 0);
        EXPECT_FALSE(std::filesystem::exists(out));

        // The renderer called directly with such a record leaves the picture black.
        TImages img;
        LoadImageAttributes(img, ds);
        img.Scale = 4;
        const bool rgb = img.Photometric == "RGB";
        ThumbPicture direct;
        direct.width = direct.height = 64;
        direct.components = rgb ? 3 : 1;
        direct.pixels.assign(size_t(64 * 64 * direct.components), 0);
        if (rgb) {
            RenderRGB(img, direct);
        } else {
            ApplyRescale(img);
            RenderGray(img, direct);
        }
        EXPECT_EQ(std::count(direct.pixels.begin(), direct.pixels.end(), 0), 64 * 64 * direct.components);
        for (TList* l : {ds, meta}) {
            ClearTags(l);
            TList_Free(l);
        }
    }
}

namespace {

// A one-frame 64 x 64 enhanced CT made by pydicom: a ramp from raw 0 to 630 (HU -1024 to 236
// with slope 2 and intercept -1024, across window 40 / 400). `where` holds the rescale and window: "top", "shared", "own" (frame 1's own item, the
// shared item holding other values), or "none".
std::string makeEnhancedCt(const std::filesystem::path& file, const std::string& where, bool implicitVR,
                           bool undefinedLengths) {
    const std::string right = "-1024,2,40,400", decoy = "0,1,3000,10";
    varkon::testing::EnhancedCtSpec spec;
    spec.Rows = spec.Columns = 64;
    spec.Pixels = "ramp";
    spec.ImplicitVR = implicitVR;
    spec.UndefinedLengths = undefinedLengths;
    spec.Own = {where == "own" ? right : "-"};
    if (where == "top") spec.Top = right;
    if (where == "shared") spec.Shared = right;
    if (where == "own") spec.Shared = decoy;
    std::string error;
    return varkon::testing::makeEnhancedCt(file, spec, nullptr, &error) ? std::string() : error;
}

}  // namespace

// An enhanced CT whose rescale and window stand only in its functional groups (shared, or
// frame 1's own over a shared item with other values) gets the thumbnail the same image gets
// with them at the top, in either VR encoding and with sequences of either length form.
TEST(ZondraThumbnail, EnhancedFrameTakesItsFunctionalGroupValues) {
    TempDir dir("zthumbenh");
    for (bool implicitVR : {false, true})
        for (bool undefinedLengths : {false, true}) {
            SCOPED_TRACE(std::string(implicitVR ? "implicit" : "explicit") + (undefinedLengths ? " undefined" : " defined"));
            auto thumb = [&](const std::string& where, ThumbPicture& p) {
                const auto src = dir / (where + (implicitVR ? "_i" : "_e") + (undefinedLengths ? "u" : "d") + ".dcm");
                ASSERT_EQ(makeEnhancedCt(src, where, implicitVR, undefinedLengths), "");
                zfix::DataSet d(src.string());
                ASSERT_TRUE(d.ok);
                ASSERT_TRUE(RenderThumbnail(d.ds, 64, p));
                ASSERT_EQ(CreateThumbnail((dir / (where + ".bmp")).string().c_str(), src.string().c_str(), 64), 1);
            };
            ThumbPicture top, none;
            thumb("top", top);
            thumb("none", none);
            // HU -1024 + 2 x 10x inside the window 40 / 400 (-160 to 240): dark left, a ramp from
            // x = 44, white from x = 63; raw values with no window are another picture.
            EXPECT_EQ(top.pixels[32 * 64 + 20], 0);
            EXPECT_EQ(top.pixels[32 * 64 + 50], 127 + ((2 * 500 - 1024 - 40) * 255) / 400);
            EXPECT_NE(top.pixels, none.pixels);
            for (const char* where : {"shared", "own"}) {
                SCOPED_TRACE(where);
                ThumbPicture p;
                thumb(where, p);
                EXPECT_EQ(p.pixels, top.pixels);
            }
        }
}
