// Transfer-syntax conversion checked against DCMTK's own JPEG tools and dciodvfy.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fixtures.h"
#include "platform/testing/tempdir.h"
#include "zondra/codecs/convert.h"
#include "zondra/codecs/jpeg_codec.h"
#include "zondra/zondra_exports.h"

using namespace varkon::zondra;
using varkon::testing::TempDir;
using zfix::ImageSpec;

namespace {

// Builds small DICOM images from specs, dumps and in-memory lists, converts them between transfer
// syntaxes, and compares the results with what the DCMTK command-line tools make of the same data.
// File tests work in a TempDir of their own and go through ConvertFileTS (output, input, target);
// list tests call ConvertTS (list, target, source syntax), which changes the list in place. The
// helpers supply image specs, the validator errors that a conversion added, and an
// element-by-element comparison. The file tests run dcmconv, dcmdjpeg, dcmcjpeg, dump2dcm, dcmdump
// or dciodvfy through zfix::run and its sibling helpers, so those programs have to be runnable.
struct Named {
    const char* name;
    ImageSpec spec;
};

// Arguments run rows, columns, bits allocated, bits stored, samples, frames. Three samples give
// "RGB", any other number "MONOCHROME2"; the source is written in explicit VR unless the last
// argument is true.
ImageSpec spec(int rows, int cols, int ba, int bs, int samples, int frames, bool implicitVR = false) {
    ImageSpec s;
    s.rows = rows;
    s.columns = cols;
    s.bitsAllocated = ba;
    s.bitsStored = bs;
    s.samples = samples;
    s.frames = frames;
    s.photometric = samples == 3 ? "RGB" : "MONOCHROME2";
    s.implicitVR = implicitVR;
    return s;
}

// Errors of ours that the source did not have.
std::set<std::string> newErrors(const std::string& ours, const std::string& source) {
    // A one-way difference: errors found in ours and absent from the source are returned, while
    // errors that the conversion made disappear are not. A fault that the generated source already
    // had therefore cannot fail a test.
    auto a = zfix::dciodvfyErrors(ours), b = zfix::dciodvfyErrors(source);
    std::set<std::string> extra;
    for (const auto& e : a)
        if (!b.count(e)) extra.insert(e);
    return extra;
}

// Turns the set into one text, so that comparing it with an empty string fails with the actual
// validator messages printed, one a line.
std::string join(const std::set<std::string>& s) {
    std::string r;
    for (const auto& x : s) r += x + "\n";
    return r;
}

}  // namespace

// Compresses with our encoder and decompresses with dcmdjpeg, so that an error shared by our own
// encoder and decoder could not cancel itself out. The specs cover 8, 12 and 16 stored bits, grey
// and colour, one and several frames, and an implicit-VR source.
TEST(ZondraConvert, LosslessOutputDecodedByDcmtkIsIdentical) {
    const Named cases[] = {
        {"grey8", spec(64, 48, 8, 8, 1, 1)},
        {"grey8x3", spec(40, 30, 8, 8, 1, 3)},
        {"grey12", spec(64, 50, 16, 12, 1, 1)},
        {"grey12x2", spec(32, 32, 16, 12, 1, 2)},
        {"grey16", spec(48, 64, 16, 16, 1, 1)},
        {"grey12implicit", spec(30, 20, 16, 12, 1, 1, true)},
        {"rgb8", spec(40, 48, 8, 8, 3, 1)},
        {"rgb8x2", spec(24, 32, 8, 8, 3, 2)},
    };
    // One folder serves all cases; the case name in each file name keeps them apart.
    TempDir dir("zconv");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = (dir / (std::string(c.name) + ".dcm")).string();
        const std::string ours = (dir / (std::string(c.name) + "_70.dcm")).string();
        const std::string back = (dir / (std::string(c.name) + "_back.dcm")).string();
        // The generated samples are kept in memory as the reference for the decoded file at the
        // end of the case.
        const auto pixels = zfix::makePixels(c.spec);
        ASSERT_EQ(zfix::makeImage(src, c.spec, pixels), "");
        // The output path comes first and the input second; 1 means success.
        ASSERT_EQ(ConvertFileTS(ours.c_str(), src.c_str(), kJpegLosslessSV1), 1);
        {
            // The inner scope destroys this data set before dcmdjpeg is run on the same file.
            zfix::DataSet o(ours);
            ASSERT_TRUE(o.ok);
            EXPECT_EQ(o.syntax(), kJpegLosslessSV1);
            // Encapsulated: (7FE0,0010) undefined, empty offset table, one item a frame, delimiter.
            int at = -1;
            // Finds the list position of the pixel data rather than the element itself, because
            // the fragments are separate entries that follow it in the list. The position stays -1
            // when there is no pixel data, which the assertion below turns into a failure.
            for (int i = 0; i < TList_Count(o.ds); ++i) {
                auto* e = static_cast<DataElement*>(TList_Get(o.ds, i));
                if (e->Group == 0x7FE0 && e->Element == 0x0010) at = i;
            }
            ASSERT_GE(at, 0);
            EXPECT_EQ(static_cast<DataElement*>(TList_Get(o.ds, at))->Length, kUndefinedLength);
            // The entry right after the pixel data is the offset table, so frame f stands at at +
            // 2 + f. With three frames the streams are at + 2 to at + 4 and the delimiter is at +
            // 5.
            EXPECT_EQ(static_cast<DataElement*>(TList_Get(o.ds, at + 1))->Length, 0u);
            for (int f = 0; f < c.spec.frames; ++f) {
                auto* item = static_cast<DataElement*>(TList_Get(o.ds, at + 2 + f));
                // Fatal, because the next checks read the first bytes of this entry's value.
                ASSERT_EQ(item->Element, 0xE000);
                // DICOM wants even lengths, so a stream with an odd number of bytes has to be
                // padded. FF D8 is the marker that opens a JPEG stream; finding it at the start of
                // each item shows that a frame was not split over several items.
                EXPECT_EQ(item->Length % 2, 0u);
                EXPECT_EQ(item->Value[0], 0xFF);
                EXPECT_EQ(item->Value[1], 0xD8);
            }
            EXPECT_EQ(static_cast<DataElement*>(TList_Get(o.ds, at + 2 + c.spec.frames))->Element, 0xE0DD);
        }
        auto r = zfix::run({"dcmdjpeg", ours, back});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        zfix::DataSet d(back);
        ASSERT_TRUE(d.ok);
        EXPECT_TRUE(d.pixels() == pixels) << "pixels differ after dcmdjpeg";
        EXPECT_EQ(join(newErrors(ours, src)), "");
    }
}

// The opposite direction: DCMTK compresses, then both its decoder and ours decompress the same
// file. The lossless mode (+e1) must agree to the byte, while baseline (+eb) may differ by 1,
// since two decoders can round the inverse transform differently.
TEST(ZondraConvert, DcmtkCompressedFilesDecodeLikeDcmdjpeg) {
    struct Case {
        const char* name;
        ImageSpec spec;
        const char* mode;  // dcmcjpeg option
        int tolerance;
    } cases[] = {
        {"e1grey8", spec(64, 48, 8, 8, 1, 1), "+e1", 0},
        {"e1grey12", spec(64, 50, 16, 12, 1, 1), "+e1", 0},
        {"e1grey16", spec(48, 64, 16, 16, 1, 1), "+e1", 0},
        {"e1grey8x3", spec(40, 30, 8, 8, 1, 3), "+e1", 0},
        {"e1rgb8", spec(40, 48, 8, 8, 3, 1), "+e1", 0},
        {"ebgrey8", spec(64, 48, 8, 8, 1, 1), "+eb", 1},
        {"ebgrey8x2", spec(32, 48, 8, 8, 1, 2), "+eb", 1},
        {"ebrgb8", spec(32, 48, 8, 8, 3, 1), "+eb", 1},
    };
    TempDir dir("zconv2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = (dir / (std::string(c.name) + ".dcm")).string();
        const std::string jpeg = (dir / (std::string(c.name) + "_j.dcm")).string();
        const std::string ref = (dir / (std::string(c.name) + "_ref.dcm")).string();
        const std::string ours = (dir / (std::string(c.name) + "_ours.dcm")).string();
        ASSERT_EQ(zfix::makeImage(src, c.spec, zfix::makePixels(c.spec, 3)), "");
        auto r = zfix::run({"dcmcjpeg", c.mode, src, jpeg});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The reference is dcmdjpeg's output and not the original pixels, as baseline compression
        // has already changed those.
        r = zfix::run({"dcmdjpeg", jpeg, ref});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_EQ(ConvertFileTS(ours.c_str(), jpeg.c_str(), kExplicitVRLittleEndian), 1);
        zfix::DataSet o(ours), d(ref);
        ASSERT_TRUE(o.ok && d.ok);
        EXPECT_EQ(o.syntax(), kExplicitVRLittleEndian);
        // A baseline colour stream decodes to RGB, and the data set says so, as DCMTK's does.
        EXPECT_EQ(TagText(o.ds, 0x0028, 0x0004), TagText(d.ds, 0x0028, 0x0004));
        auto a = o.pixels(), b = d.pixels();
        // Fatal, because the loop below indexes both buffers up to the size of the first.
        ASSERT_EQ(a.size(), b.size());
        int maxDiff = 0;
        // Compares bytes, not samples. For the 16-bit cases this is strict enough, as their
        // tolerance is 0.
        for (size_t i = 0; i < a.size(); ++i) maxDiff = std::max(maxDiff, std::abs(int(a[i]) - int(b[i])));
        EXPECT_LE(maxDiff, c.tolerance);
        // The baseline for errors is the compressed file that was converted, not the uncompressed
        // one it came from.
        EXPECT_EQ(join(newErrors(ours, jpeg)), "");
    }
}

// Uses three RGB frames so that the number of streams, the component layout inside them and the
// colour label can all be checked, then decodes the result with both decoders.
TEST(ZondraConvert, BaselineTargetGivesOneSof0StreamPerColourFrame) {
    TempDir dir("zconvb");
    auto s = spec(24, 40, 8, 8, 3, 3);
    const std::string src = (dir / "rgb3.dcm").string(), out = (dir / "rgb3_50.dcm").string(),
                      back = (dir / "back.dcm").string();
    ASSERT_EQ(zfix::makeImage(src, s, zfix::makePixels(s)), "");
    ASSERT_EQ(ConvertFileTS(out.c_str(), src.c_str(), kJpegBaseline), 1);
    zfix::DataSet o(out);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.syntax(), kJpegBaseline);
    int items = 0;
    bool inPixels = false;
    for (int i = 0; i < TList_Count(o.ds); ++i) {
        auto* e = static_cast<DataElement*>(TList_Get(o.ds, i));
        if (e->Group == 0x7FE0 && e->Element == 0x0010) inPixels = true;
        // Skips items that stand before the pixel data, which belong to sequences, and the offset
        // table, which is an item of length 0. What remains is one compressed stream per item.
        if (!inPixels || e->Group != 0xFFFE || e->Element != 0xE000 || e->Length == 0) continue;
        ++items;
        // SOF0 with three components, each sampled 1 x 1.
        size_t k = 2;
        // Walks the JPEG segments from the first one after the two-byte start marker. A segment
        // takes 2 marker bytes plus a big-endian length that counts its own two bytes: FF E0 00 10
        // at k = 2 leads to k = 2 + 2 + 16 = 20. The bound k + 4 keeps the length bytes readable.
        while (k + 4 < e->Length && !(e->Value[k] == 0xFF && e->Value[k + 1] == 0xC0))
            k += 2 + ((e->Value[k + 2] << 8) | e->Value[k + 3]);
        // Fails when no SOF0 was found, because the walk then stopped near the end of the stream.
        // It also guarantees the bytes read below, the last of which is at k + 17.
        ASSERT_LT(k + 19, size_t(e->Length));
        // In SOF0 the marker and length take four bytes, precision one, height and width two each,
        // so the component count is at k + 9.
        EXPECT_EQ(e->Value[k + 9], 3);
        // Each component takes three bytes (identifier, sampling, table), starting at k + 10. The
        // sampling bytes are thus at k + 11, k + 14 and k + 17, and 0x11 means one horizontally
        // and one vertically.
        for (int c = 0; c < 3; ++c) EXPECT_EQ(e->Value[k + 11 + 3 * c], 0x11);
    }
    EXPECT_EQ(items, 3);
    // The streams hold YCbCr sampled 4:4:4, and the data set says so: DCMTK's decoder then
    // turns them into RGB, as ours does (under an "RGB" label it would leave them YCbCr).
    EXPECT_EQ(TagText(o.ds, 0x0028, 0x0004), "YBR_FULL");
    ASSERT_EQ(zfix::run({"dcmdjpeg", out, back}).exitCode, 0);
    zfix::DataSet d(back);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(TagText(d.ds, 0x0028, 0x0004), "RGB");
    const std::string ourBack = (dir / "ourback.dcm").string();
    ASSERT_EQ(ConvertFileTS(ourBack.c_str(), out.c_str(), kExplicitVRLittleEndian), 1);
    zfix::DataSet b(ourBack);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(TagText(b.ds, 0x0028, 0x0004), "RGB");
    const auto want = zfix::makePixels(s), theirs = d.pixels(), ours = b.pixels();
    // Both sizes are checked fatally because one loop indexes all three buffers.
    ASSERT_EQ(theirs.size(), want.size());
    ASSERT_EQ(ours.size(), want.size());
    int maxDiff = 0;
    double sum = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        // Two separate measures: the greatest difference between the two decoders, which must be a
        // rounding matter, and the total difference between our decoded image and the original,
        // which also contains the compression loss.
        maxDiff = std::max(maxDiff, std::abs(int(theirs[i]) - int(ours[i])));
        sum += std::abs(int(ours[i]) - int(want[i]));
    }
    EXPECT_LE(maxDiff, 1);
    EXPECT_LT(sum / ours.size(), 20.0);  // noisy test pattern at quality 75
    // dciodvfy finds nothing in it that it does not find in DCMTK's own 4:4:4 baseline file of
    // the same source (which carries the same label).
    const std::string ref = (dir / "ref444.dcm").string();
    ASSERT_EQ(zfix::run({"dcmcjpeg", "+eb", "+s4", src, ref}).exitCode, 0);
    EXPECT_EQ(join(newErrors(out, ref)), "");
}

// Checks the pixel order as well as the attribute: a stream made from planes read as if
// interleaved would still decode, but to the wrong colours.
TEST(ZondraConvert, PlanarColourIsInterleavedForJpeg) {
    // An RGB image stored as three planes (Planar Configuration 1), made explicit little endian
    // by dcmconv from pydicom's big-endian sample.
    TempDir dir("zconvpl");
    const std::string src = (dir / "planar.dcm").string();
    ASSERT_EQ(zfix::run({"dcmconv", "+te", (varkon::testing::pydicomTestFiles() / "ExplVR_BigEnd.dcm").string(), src})
                  .exitCode,
              0);
    zfix::DataSet in(src);
    ASSERT_TRUE(in.ok);
    // A precondition of the test: if the converted sample were not planar, the rest would pass
    // without exercising the rearrangement.
    ASSERT_EQ(TagUInt16(in.ds, 0x0028, 0x0006), 1);
    const uint16_t rows = TagUInt16(in.ds, 0x0028, 0x0010), cols = TagUInt16(in.ds, 0x0028, 0x0011);
    const auto planes = in.pixels();
    const size_t n = size_t(rows) * cols;
    // Confirms 8-bit samples with three full planes, on which the index arithmetic below depends.
    ASSERT_EQ(planes.size(), n * 3);
    std::vector<uint8_t> interleaved(n * 3);
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < 3; ++c) interleaved[i * 3 + c] = planes[c * n + i];
    for (const char* target : {kJpegLosslessSV1, kJpegBaseline}) {
        SCOPED_TRACE(target);
        const std::string out = (dir / "out.dcm").string(), theirs = (dir / "theirs.dcm").string(),
                          ours = (dir / "ours.dcm").string();
        ASSERT_EQ(ConvertFileTS(out.c_str(), src.c_str(), target), 1);
        zfix::DataSet o(out);
        ASSERT_TRUE(o.ok);
        // Planar Configuration has to become 0 together with the samples; a reader that still saw
        // 1 would take the interleaved bytes for planes.
        EXPECT_EQ(TagUInt16(o.ds, 0x0028, 0x0006), 0);
        ASSERT_EQ(zfix::run({"dcmdjpeg", out, theirs}).exitCode, 0);
        ASSERT_EQ(ConvertFileTS(ours.c_str(), out.c_str(), kExplicitVRLittleEndian), 1);
        // Both decoded files are held against the interleaved reference, so a mistake in our
        // encoder shows in the first and one in our decoder shows in the second.
        for (const std::string& back : {theirs, ours}) {
            zfix::DataSet d(back);
            ASSERT_TRUE(d.ok);
            EXPECT_EQ(TagUInt16(d.ds, 0x0028, 0x0006), 0) << back;
            const auto px = d.pixels();
            ASSERT_EQ(px.size(), interleaved.size()) << back;
            double sum = 0;
            for (size_t i = 0; i < px.size(); ++i) sum += std::abs(int(px[i]) - int(interleaved[i]));
            // This compares pointers, not text; target was taken from the same constants in the
            // loop header. Lossless must match exactly, baseline may be off by less than 4 a byte
            // on average.
            if (target == kJpegLosslessSV1) EXPECT_EQ(sum, 0) << back;
            else EXPECT_LT(sum / px.size(), 4.0) << back;
        }
    }
}

// When the source already has the target syntax, the output must equal it byte for byte, file
// header included, and not merely hold the same elements.
TEST(ZondraConvert, FileAlreadyInTargetIsCopiedUnchanged) {
    TempDir dir("zconv3");
    // The last argument makes the source implicit VR, so that it matches the target used below.
    auto s = spec(20, 20, 16, 12, 1, 1, true);
    const std::string src = (dir / "src.dcm").string(), copy = (dir / "copy.dcm").string();
    ASSERT_EQ(zfix::makeImage(src, s, zfix::makePixels(s)), "");
    // The destination exists beforehand, to show that it is replaced and not appended to or
    // refused. The unnamed stream closes at the end of the statement, so the text is on disk
    // before the conversion starts.
    std::ofstream(copy) << "old content to be replaced";
    ASSERT_EQ(ConvertFileTS(copy.c_str(), src.c_str(), kImplicitVRLittleEndian), 1);
    EXPECT_EQ(zfix::readAll(copy), zfix::readAll(src));
}

// Goes through the ways a file conversion can fail and checks three things: the result is 0, no
// output file remains, and the source is untouched.
TEST(ZondraConvert, FailuresReportFalseAndLeaveNoFile) {
    TempDir dir("zconv4");
    auto s = spec(20, 20, 16, 12, 1, 1);
    const std::string src = (dir / "src.dcm").string();
    ASSERT_EQ(zfix::makeImage(src, s, zfix::makePixels(s)), "");
    // Taken before the first failing call and compared after the last one.
    const std::string before = zfix::readAll(src);
    // Writing into a folder that does not exist fails, and says so.
    const std::string bad = (dir / "missing" / "out.dcm").string();
    EXPECT_EQ(ConvertFileTS(bad.c_str(), src.c_str(), kJpegLosslessSV1), 0);
    // Baseline needs 8 bits.
    const std::string out = (dir / "out.dcm").string();
    // The source has 12 bits stored in 16, so the refusal comes from the image and not from the
    // paths, which are good.
    EXPECT_EQ(ConvertFileTS(out.c_str(), src.c_str(), kJpegBaseline), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    // Not a Part 10 file, or none at all.
    const std::string junk = (dir / "junk.dcm").string();
    std::ofstream(junk) << "not dicom";
    EXPECT_EQ(ConvertFileTS(out.c_str(), junk.c_str(), kExplicitVRLittleEndian), 0);
    EXPECT_EQ(ConvertFileTS(out.c_str(), (dir / "nothing.dcm").c_str(), kExplicitVRLittleEndian), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(zfix::readAll(src), before);
    // Looks for leftovers of a partly written output: no entry in the folder may have ".tmp" in
    // its name after the failed calls.
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

namespace {

// A data set with a number of every VR that has a byte order (US, SS, UL, SL, FL, FD, AT, OW,
// OF, OD, OL), bytes that keep theirs (OB, texts), a sequence holding numbers, group lengths and
// 16-bit pixel data.
const char* kByteOrderDump = R"((0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [1.2.3.4.5.6]
(0008,1140) SQ (Sequence #=1)
(fffe,e000) na (Item #=3)
(0008,1150) UI [1.2.840.10008.5.1.4.1.1.7]
(0018,6020) SL -1\65536
(0028,0010) US 7
(fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0008,1163) FD 1.5\-2.25
(0010,0010) PN [Doe^Jane]
(0010,9431) FL 12.5
(0018,1310) US 0\64\256\0
(0018,6016) UL 305419896
(0018,6020) SL -7\9
(0018,9219) SS -3
(0020,5000) AT (0010,0010)\(0028,0010)
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 4
(0028,0011) US 3
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(0028,1201) OW 0102\0304
(0042,0011) OB 01\02\03\04
(0072,0067) OF 1.5\-2.25
(0072,0073) OD 3.125
(0072,0075) OL 305419896\1
)";

// Element by element: the same tags in the same order, with the same VR, length and value bytes.
void expectSameDataSets(const std::string& ours, const std::string& reference) {
    // Works on the parsed lists and not on the file bytes, so differences in how an equal element
    // was laid out in the file do not count.
    zfix::DataSet a(ours), b(reference);
    ASSERT_TRUE(a.ok && b.ok);
    const int n = TList_Count(a.ds);
    EXPECT_EQ(n, TList_Count(b.ds));
    // The count check above does not stop the function, so the loop has to end at the shorter of
    // the two lists.
    for (int i = 0; i < n && i < TList_Count(b.ds); ++i) {
        const auto* x = static_cast<const DataElement*>(TList_Get(a.ds, i));
        const auto* y = static_cast<const DataElement*>(TList_Get(b.ds, i));
        char tag[16];
        // The text is 11 characters and its terminator, which fits the 16 bytes.
        std::snprintf(tag, sizeof tag, "(%04x,%04x)", x->Group, x->Element);
        // Group and element are joined into one number, for example 0028 and 0010 into 0x00280010.
        // The check is fatal because once the lists are out of step, each further comparison would
        // pair unrelated elements.
        ASSERT_EQ(uint32_t(x->Group) << 16 | x->Element, uint32_t(y->Group) << 16 | y->Element) << "at " << i << " " << tag;
        EXPECT_EQ(std::string(x->VR, 2), std::string(y->VR, 2)) << tag;
        // Fatal, because the memcmp below reads this many bytes from both values.
        ASSERT_EQ(x->Length, y->Length) << tag;
        // Elements that carry no value, such as a sequence of undefined length, have no bytes to
        // compare; their lengths were matched above.
        if (HasValue(x)) EXPECT_EQ(0, std::memcmp(x->Value, y->Value, x->Length)) << tag;
    }
}

}  // namespace

// A change of byte order swaps every number by its VR, in packed sequences (defined lengths)
// and in flat ones (undefined lengths), and gives what dcmconv gives from the same file.
TEST(ZondraConvert, ByteOrderChangesMatchDcmconv) {
    TempDir dir("zconvbe");
    std::vector<uint16_t> px(12);
    // Twelve samples for the dump's 4 rows by 3 columns. The values run from 7 to 11 * 300 + 7 =
    // 3307, which stays below 4096 for the 12 stored bits, and their two bytes differ (307 is
    // 0x0133), so that a forgotten swap shows.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(i * 300 + 7);
    const std::string raw = (dir / "px.raw").string(), dump = (dir / "a.dump").string();
    // Binary mode keeps the sample bytes as they are. The unnamed stream closes at the end of the
    // statement, before dump2dcm reads the file.
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size() * 2));
    // The pixel line is added here because it names the raw file, whose path is known only at run
    // time.
    std::ofstream(dump) << kByteOrderDump << "(7fe0,0010) OW =" << raw << "\n";
    auto at = [&](const char* name) { return (dir / name).string(); };
    // The same dump is written three ways: explicit VR with defined lengths (+e), explicit VR with
    // undefined lengths (-e) and implicit VR (+ti). Defined lengths keep a sequence packed in one
    // value; undefined lengths spread it over the list, which is a different path through the
    // conversion.
    ASSERT_EQ(zfix::run({"dump2dcm", "+te", "+g", "+e", dump, at("le.dcm")}).exitCode, 0);
    ASSERT_EQ(zfix::run({"dump2dcm", "+te", "+g", "-e", dump, at("le_undef.dcm")}).exitCode, 0);
    ASSERT_EQ(zfix::run({"dump2dcm", "+ti", "+g", "+e", dump, at("imp.dcm")}).exitCode, 0);
    // The big-endian source is made by dcmconv and not by our converter, so reading big endian is
    // tested independently of writing it.
    ASSERT_EQ(zfix::run({"dcmconv", "+tb", at("le.dcm"), at("be.dcm")}).exitCode, 0);
    const std::string bigSample = (varkon::testing::pydicomTestFiles() / "MR_small_bigendian.dcm").string();
    // 8-bit samples in implicit VR: OW by the dictionary, so swapped in pairs in big endian.
    const ImageSpec grey8 = spec(6, 5, 8, 8, 1, 1, true);
    ASSERT_EQ(zfix::makeImage(at("imp8.dcm"), grey8, zfix::makePixels(grey8)), "");

    // A case's dcmconv options must ask for the same syntax as its target. The source with
    // undefined lengths also needs -e, since dcmconv would otherwise write defined lengths and the
    // element lists would differ.
    struct Case {
        const char* what;
        std::string source;
        const char* target;
        std::vector<std::string> dcmconvOptions;
    } cases[] = {
        {"little to big endian", at("le.dcm"), kExplicitVRBigEndian, {"+tb"}},
        {"undefined lengths, little to big", at("le_undef.dcm"), kExplicitVRBigEndian, {"+tb", "-e"}},
        {"implicit VR to big endian", at("imp.dcm"), kExplicitVRBigEndian, {"+tb"}},
        {"big to little endian", at("be.dcm"), kExplicitVRLittleEndian, {"+te"}},
        {"big endian to implicit VR", at("be.dcm"), kImplicitVRLittleEndian, {"+ti"}},
        {"big-endian MR sample to little endian", bigSample, kExplicitVRLittleEndian, {"+te"}},
        {"second big-endian sample to implicit VR",
         (varkon::testing::pydicomTestFiles() / "ExplVR_BigEnd.dcm").string(), kImplicitVRLittleEndian, {"+ti"}},
        {"implicit VR 8-bit image to big endian", at("imp8.dcm"), kExplicitVRBigEndian, {"+tb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string ours = at("ours.dcm"), ref = at("ref.dcm");
        // ours.dcm and ref.dcm are written anew for each case.
        ASSERT_EQ(ConvertFileTS(ours.c_str(), c.source.c_str(), c.target), 1);
        std::vector<std::string> argv = {"dcmconv"};
        // dcmconv takes its options first, then the input file, then the output file.
        argv.insert(argv.end(), c.dcmconvOptions.begin(), c.dcmconvOptions.end());
        argv.push_back(c.source);
        argv.push_back(ref);
        ASSERT_EQ(zfix::run(argv).exitCode, 0);
        expectSameDataSets(ours, ref);
        zfix::DataSet check(ours);
        EXPECT_EQ(check.syntax(), c.target);
        // DCMTK reads our file the way it reads its own.
        auto d1 = zfix::run({"dcmdump", "-q", "+L", ours}), d2 = zfix::run({"dcmdump", "-q", "+L", ref});
        EXPECT_EQ(d1.exitCode, 0) << d1.err;
        // Cuts off the file header, which may differ between two writers, and keeps the text from
        // the data set heading on. If the heading is missing, find returns npos; the min turns
        // that into the text's length, giving an empty result where substr would otherwise throw.
        auto dataSetPart = [](const std::string& t) { return t.substr(std::min(t.size(), t.find("# Dicom-Data-Set"))); };
        EXPECT_EQ(dataSetPart(d1.out), dataSetPart(d2.out));
    }
}

// Little to big endian and back gives the elements of the source again; a big-endian source
// compresses to the same pixels as its little-endian twin (decoded by dcmdjpeg).
TEST(ZondraConvert, ByteOrderRoundTripAndCompression) {
    TempDir dir("zconvbe2");
    std::vector<uint16_t> px(12);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(i * 300 + 7);
    const std::string raw = (dir / "px.raw").string(), dump = (dir / "a.dump").string();
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size() * 2));
    std::ofstream(dump) << kByteOrderDump << "(7fe0,0010) OW =" << raw << "\n";
    auto at = [&](const char* name) { return (dir / name).string(); };
    // Runs the whole chain for packed sequences (+e) and for flat ones (-e); the files are
    // overwritten in the second pass.
    for (const char* lengths : {"+e", "-e"}) {
        SCOPED_TRACE(lengths);
        ASSERT_EQ(zfix::run({"dump2dcm", "+te", "+g", lengths, dump, at("le.dcm")}).exitCode, 0);
        ASSERT_EQ(ConvertFileTS(at("be.dcm").c_str(), at("le.dcm").c_str(), kExplicitVRBigEndian), 1);
        ASSERT_EQ(ConvertFileTS(at("back.dcm").c_str(), at("be.dcm").c_str(), kExplicitVRLittleEndian), 1);
        // The source itself is the reference here, so both swaps together must restore tags, VRs,
        // lengths and value bytes.
        expectSameDataSets(at("back.dcm"), at("le.dcm"));

        // Compressing from big endian needs the samples brought into the codec's order first; if
        // that were left out, the stream would decode without an error but to swapped samples.
        ASSERT_EQ(ConvertFileTS(at("jl.dcm").c_str(), at("be.dcm").c_str(), kJpegLosslessSV1), 1);
        ASSERT_EQ(zfix::run({"dcmdjpeg", at("jl.dcm"), at("plain.dcm")}).exitCode, 0);
        zfix::DataSet plain(at("plain.dcm")), le(at("le.dcm"));
        EXPECT_EQ(plain.pixels(), le.pixels());
        // And back from the compressed file into big endian.
        ASSERT_EQ(ConvertFileTS(at("be2.dcm").c_str(), at("jl.dcm").c_str(), kExplicitVRBigEndian), 1);
        zfix::DataSet be(at("be.dcm")), be2(at("be2.dcm"));
        // The reference is the big-endian file made earlier, so the decoded samples must have been
        // put back into big-endian order.
        EXPECT_EQ(be2.pixels(), be.pixels());
    }
}

// Runs the in-memory conversion on an implicit-VR file, where the VRs have to be supplied, and
// holds selected elements against dcmconv's explicit-VR file.
TEST(ZondraConvert, ImplicitToExplicitMatchesDcmconv) {
    // A data set with a defined-length sequence, a private element and group lengths.
    TempDir dir("zconv5");
    const std::string dump = (dir / "a.dump").string(), imp = (dir / "imp.dcm").string(),
                      ref = (dir / "ref.dcm").string();
    std::ofstream(dump) << "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n(0008,0018) UI [1.2.3.4]\n"
                           "(0008,1140) SQ (Sequence with explicit length #=1)\n"
                           "(fffe,e000) na (Item with explicit length #=2)\n"
                           "(0008,1150) UI [1.2.840.10008.5.1.4.1.1.2]\n(0008,1155) UI [1.2.3.4.5.6]\n"
                           "(fffe,e00d) na (ItemDelimitationItem)\n(fffe,e0dd) na (SequenceDelimitationItem)\n"
                           "(0010,0010) PN [Doe^Jane]\n(0029,0010) LO [ACME 1.0]\n(0029,1001) LO [private]\n";
    // +e gives the sequence a defined length, so its items stay packed in one value, and +g writes
    // the group lengths that are compared at the end.
    ASSERT_EQ(zfix::run({"dump2dcm", "+ti", "+g", "+e", dump, imp}).exitCode, 0);
    ASSERT_EQ(zfix::run({"dcmconv", "+te", "+g", "+e", imp, ref}).exitCode, 0);
    zfix::DataSet in(imp), want(ref);
    ASSERT_TRUE(in.ok && want.ok);
    // The target syntax comes before the source syntax, and the list is changed in place; what
    // follows reads the same list again.
    ASSERT_EQ(ConvertTS(in.ds, kExplicitVRLittleEndian, kImplicitVRLittleEndian), 1);
    auto vrOf = [&](uint16_t g, uint16_t e) {
        // A missing element yields "--", which matches no VR, so the check fails with a readable
        // message instead of following a null pointer.
        const DataElement* x = FindTag(in.ds, g, e);
        return x ? std::string(x->VR, 2) : std::string("--");
    };
    EXPECT_EQ(vrOf(0x0008, 0x1140), "SQ");
    EXPECT_EQ(vrOf(0x0010, 0x0010), "PN");
    // An implicit-VR file does not state the VR, and a private element is not in the standard
    // dictionary, so it goes out as UN.
    EXPECT_EQ(vrOf(0x0029, 0x1001), "UN");
    // The re-encoded sequence and the group lengths are those DCMTK writes in explicit VR.
    const DataElement* sq = FindTag(in.ds, 0x0008, 0x1140);
    const DataElement* sqRef = FindTag(want.ds, 0x0008, 0x1140);
    ASSERT_TRUE(sq && sqRef);
    // Equal lengths alone prove little here: a UI element has an 8-byte header in implicit VR and
    // in explicit VR alike. The byte comparison below is what shows that the packed items were
    // re-encoded.
    EXPECT_EQ(sq->Length, sqRef->Length);
    // The length check above does not stop the test, so the shorter length bounds the comparison.
    EXPECT_EQ(0, std::memcmp(sq->Value, sqRef->Value, std::min(sq->Length, sqRef->Length)));
    for (uint16_t g : {0x0008, 0x0010}) {
        const DataElement* a = FindTag(in.ds, g, 0x0000);
        const DataElement* b = FindTag(want.ds, g, 0x0000);
        ASSERT_TRUE(a && b) << g;
        // A group length is a four-byte number, so the comparison covers the whole value.
        EXPECT_EQ(0, std::memcmp(a->Value, b->Value, 4)) << "group " << g;
    }
}

// A conversion that returns 0 must leave the caller's list usable in its old syntax. The test
// tries three refusals on one list and then converts that same list successfully.
TEST(ZondraConvert, RefusedConversionsLeaveTheListAsItWas) {
    TempDir dir("zconv6");
    auto s16 = spec(16, 16, 16, 12, 1, 1);
    const std::string f16 = (dir / "a.dcm").string();
    ASSERT_EQ(zfix::makeImage(f16, s16, zfix::makePixels(s16)), "");
    zfix::DataSet d(f16);
    ASSERT_TRUE(d.ok);
    const int count = TList_Count(d.ds);
    // The address of the first entry is kept along with the count, so that a list rebuilt with
    // equal contents would be noticed too.
    void* first = TList_Get(d.ds, 0);
    // A target that the conversion does not produce.
    EXPECT_EQ(ConvertTS(d.ds, kExplicitVRLittleEndian, "1.2.840.10008.1.2.4.91"), 0);
    // Baseline is refused because the image stores 12 bits.
    EXPECT_EQ(ConvertTS(d.ds, kJpegBaseline, kExplicitVRLittleEndian), 0);
    // Pixel data one byte longer than the frames.
    DataElement* pd = FindTag(d.ds, 0x7FE0, 0x0010);
    ASSERT_TRUE(pd);
    // 16 x 16 samples of two bytes make 512 bytes; the value grows to 514. The length stays even,
    // so the mismatch with the image size is the reason for the refusal.
    pd->Value = static_cast<uint8_t*>(std::realloc(pd->Value, pd->Length + 2));
    pd->Length += 2;
    EXPECT_EQ(ConvertTS(d.ds, kJpegLosslessSV1, kExplicitVRLittleEndian), 0);
    EXPECT_EQ(TList_Count(d.ds), count);
    EXPECT_EQ(TList_Get(d.ds, 0), first);
    // Restoring the length is enough: the larger buffer stays, and its last two bytes are no
    // longer counted.
    pd->Length -= 2;
    // A lossless round trip in memory restores the pixels exactly.
    const auto before = d.pixels();
    ASSERT_EQ(ConvertTS(d.ds, kJpegLosslessSV1, kExplicitVRLittleEndian), 1);
    EXPECT_EQ(FindTag(d.ds, 0x7FE0, 0x0010)->Length, kUndefinedLength);
    // The source syntax is now the JPEG one, because the previous call left the list in that form.
    // Going back to implicit VR also covers a different uncompressed syntax from the one it
    // started in.
    ASSERT_EQ(ConvertTS(d.ds, kImplicitVRLittleEndian, kJpegLosslessSV1), 1);
    EXPECT_TRUE(d.pixels() == before);
    EXPECT_EQ(std::string(FindTag(d.ds, 0x7FE0, 0x0010)->VR, 2), "OW");
}

namespace {

// An in-memory data set: image attributes and the given pixel data elements.
struct MemSet {
    // Owned by the struct: created with it and released in the destructor. Tests append their own
    // pixel data elements after the constructor has run.
    TList* l = TList_New();
    MemSet(uint16_t rows, uint16_t cols, uint16_t ba, uint16_t bs, const char* photometric, int frames = 1) {
        AddTextTag(l, 0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7");
        AddTextTag(l, 0x0008, 0x0018, "UI", "1.2.3.4.5.6.7");
        // rfind with position 0 can match only at the start, so this tests for the prefix "MONO":
        // one sample for MONOCHROME2, three for a colour name.
        AddUInt16Tag(l, 0x0028, 0x0002, "US", std::string(photometric).rfind("MONO", 0) == 0 ? 1 : 3);
        AddTextTag(l, 0x0028, 0x0004, "CS", photometric);
        // Number of Frames is left out for a single frame, so those cases also cover a data set
        // without the attribute.
        if (frames > 1) AddTextTag(l, 0x0028, 0x0008, "IS", std::to_string(frames));
        AddUInt16Tag(l, 0x0028, 0x0010, "US", rows);
        AddUInt16Tag(l, 0x0028, 0x0011, "US", cols);
        AddUInt16Tag(l, 0x0028, 0x0100, "US", ba);
        AddUInt16Tag(l, 0x0028, 0x0101, "US", bs);
    }
    ~MemSet() {
        // The elements go first, then the list that holds them.
        ClearTags(l);
        TList_Free(l);
    }
};

}  // namespace

TEST(ZondraConvert, JpegFrameLargerThanTheDataSetSaysIsRefused) {
    // A 64 x 64 lossless stream under a data set that claims 32 x 32: the frame buffer holds
    // 1024 bytes, the stream would write 4096.
    std::vector<uint8_t> px(64 * 64);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 3);
    uint8_t* enc = nullptr;
    uint32_t len = 0;
    // The encoder reports success with 0, unlike the conversion calls, which return 1. It
    // allocates the stream, and the caller frees it.
    ASSERT_EQ(EncodeJpeg8(64, 64, 1, px.data(), &enc, &len, kJpegModeLossless), 0);
    MemSet m(32, 32, 8, 8, "MONOCHROME2");
    AddTag(m.l, 0x7FE0, 0x0010, kUndefinedLength, nullptr, "OB");
    AddTag(m.l, 0xFFFE, 0xE000, 0, nullptr, nullptr);
    // Copied into a vector so that the encoder's buffer can be freed at once and a padding byte
    // appended.
    std::vector<uint8_t> stream(enc, enc + len);
    std::free(enc);
    // Items need an even length; a zero byte after the end of the stream fills it up.
    if (stream.size() % 2) stream.push_back(0);
    DataElement* item = AddTag(m.l, 0xFFFE, 0xE000, static_cast<uint32_t>(stream.size()), stream.data(), nullptr);
    ASSERT_TRUE(item);
    AddTag(m.l, 0xFFFE, 0xE0DD, 0, nullptr, nullptr);
    const int count = TList_Count(m.l);
    // The refusal has to come from comparing the stream's own dimensions with those of the data
    // set, before the decoded samples are written.
    EXPECT_EQ(ConvertTS(m.l, kExplicitVRLittleEndian, kJpegLosslessSV1), 0);
    EXPECT_EQ(TList_Count(m.l), count);
    // Fewer items than frames fails too.
    MemSet two(64, 64, 8, 8, "MONOCHROME2", 2);
    AddTag(two.l, 0x7FE0, 0x0010, kUndefinedLength, nullptr, "OB");
    AddTag(two.l, 0xFFFE, 0xE000, 0, nullptr, nullptr);
    AddTag(two.l, 0xFFFE, 0xE000, item->Length, item->Value, nullptr);
    AddTag(two.l, 0xFFFE, 0xE0DD, 0, nullptr, nullptr);
    EXPECT_EQ(ConvertTS(two.l, kExplicitVRLittleEndian, kJpegLosslessSV1), 0);
}

TEST(ZondraConvert, PackedTwelveBitSamplesRoundTrip) {
    // Bits Allocated 12: two samples in three bytes, exchanged with the codec as 16-bit words.
    // An odd sample count leaves the frame at Columns x Rows x 12 / 8 bytes: nothing beyond it
    // may be read or written (the last frame ends the buffer).
    struct Case {
        uint16_t rows, cols;
        int frames;
    } cases[] = {{10, 6, 1}, {3, 3, 1}, {3, 3, 2}, {1, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols) + "x" + std::to_string(c.frames));
        // The division rounds down for each frame before the frames are multiplied in: 3 x 3 gives
        // 108 / 8 = 13 bytes, so two frames take 26 and not 27. A 1 x 1 frame takes a single byte.
        std::vector<uint8_t> packed(size_t(c.rows) * c.cols * 12 / 8 * c.frames);
        for (size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<uint8_t>(i * 37 + 5);
        MemSet m(c.rows, c.cols, 12, 12, "MONOCHROME2", c.frames);
        // The length is passed as it is, which for 3 x 3 with one frame is the odd number 13.
        AddTag(m.l, 0x7FE0, 0x0010, static_cast<uint32_t>(packed.size()), packed.data(), "OW");
        ASSERT_EQ(ConvertTS(m.l, kJpegLosslessSV1, kExplicitVRLittleEndian), 1);
        int items = 0;
        for (int i = 0; i < TList_Count(m.l); ++i) {
            auto* e = static_cast<const DataElement*>(TList_Get(m.l, i));
            // Passes over the empty offset table and everything that is not an item, leaving the
            // compressed frames.
            if (e->Group != 0xFFFE || e->Element != 0xE000 || !e->Length) continue;
            ++items;
            // The stream must declare 12 bits although the codec is handed 16-bit words.
            EXPECT_EQ(JpegStreamPrecision(e->Value, e->Length), 12);
        }
        EXPECT_EQ(items, c.frames);
        ASSERT_EQ(ConvertTS(m.l, kExplicitVRLittleEndian, kJpegLosslessSV1), 1);
        const DataElement* pd = FindTag(m.l, 0x7FE0, 0x0010);
        ASSERT_TRUE(pd);
        // an odd total carries one zero byte of padding
        ASSERT_EQ(pd->Length, packed.size() + packed.size() % 2);
        // Compares without the padding byte, which the length check above has already accounted
        // for.
        EXPECT_EQ(std::vector<uint8_t>(pd->Value, pd->Value + packed.size()), packed);
    }
}

// A value longer than a 16-bit length field goes out as UN with the long header in explicit VR;
// the group length counts the header as written. The group's bytes are counted in the encoded
// file, header by header, and must equal (0008,0000).
TEST(ZondraConvert, GroupLengthCountsALongValueWrittenAsUN) {
    // Both lengths are even and lie on either side of 65535, the most a 16-bit length field can
    // hold: 70002 must become UN, 65534 must stay LO.
    for (uint32_t longLength : {70002u, 65534u}) {
        SCOPED_TRACE(longLength);
        TList* ds = TList_New();
        // Starts at 0, so that a correct number at the end can only come from the conversion.
        AddUInt32Tag(ds, 0x0008, 0x0000, nullptr, 0);
        AddTextTag(ds, 0x0008, 0x0016, nullptr, "1.2.840.10008.5.1.4.1.1.7");
        const std::string text(longLength, 'A');
        AddTag(ds, 0x0008, 0x1030, longLength, text.data(), nullptr);  // LO
        AddTextTag(ds, 0x0008, 0x103E, nullptr, "series");
        AddUInt32Tag(ds, 0x0010, 0x0000, nullptr, 0);
        AddTextTag(ds, 0x0010, 0x0010, nullptr, "Doe^Jane");
        ASSERT_EQ(ConvertTS(ds, kExplicitVRLittleEndian, kImplicitVRLittleEndian), 1);
        // The group is measured in the encoded bytes, because the header size depends on the VR
        // that is actually written.
        const std::vector<uint8_t> bytes = EncodeFileTags(ds, true);
        auto u16 = [&](size_t at) { return uint32_t(bytes[at] | bytes[at + 1] << 8); };
        // Little endian: the low half comes first, the high half is shifted above it.
        auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
        // Walk the explicit-VR headers of group 0008 after its group length element.
        size_t pos = 12;
        // The group length element has an 8-byte header and a 4-byte value, so its number is at
        // offset 8 and the counted bytes begin at 12.
        const uint32_t stated = u32(8);
        // Ends at the first element of group 0010, or when fewer than 8 bytes are left for a
        // header.
        while (pos + 8 <= bytes.size() && u16(pos) == 0x0008) {
            const char vr[3] = {char(bytes[pos + 4]), char(bytes[pos + 5]), 0};
            // A long header has two reserved bytes and a 32-bit length at offset 8, 12 bytes in
            // all; a short one has a 16-bit length at offset 6, 8 bytes in all. The long text thus
            // counts 70002 + 12 = 70014 as UN, but 65534 + 8 = 65542 as LO.
            pos += IsLongLengthVR(vr) ? 12 + u32(pos + 8) : 8 + u16(pos + 6);
        }
        EXPECT_EQ(stated, pos - 12);
        const DataElement* big = FindTag(ds, 0x0008, 0x1030);
        ASSERT_TRUE(big);
        // Asks for the VR that goes into the file, which depends on the length of the value and
        // not only on the tag.
        EXPECT_EQ(std::string(WrittenVR(big), 2), longLength > 0xFFFF ? "UN" : "LO");
        ClearTags(ds);
        TList_Free(ds);
    }
}

// An item of defined length inside a sequence of undefined length holds its elements packed in
// the source's encoding: it is re-encoded like a packed sequence when the encoding changes.
TEST(ZondraConvert, PackedItemInAFlatSequenceIsReencoded) {
    // With a little-endian target the VRs are added; with a big-endian one the numbers inside the
    // item are swapped as well.
    for (const char* target : {kExplicitVRLittleEndian, kExplicitVRBigEndian}) {
        SCOPED_TRACE(target);
        const bool big = std::strcmp(target, kExplicitVRBigEndian) == 0;
        // The item's content in implicit VR little endian: (0008,1150) UI and (0028,0010) US 7.
        TList* content = TList_New();
        AddTextTag(content, 0x0008, 0x1150, "UI", "1.2.840.10008.5.1.4.1.1.7");
        AddUInt16Tag(content, 0x0028, 0x0010, "US", 7);
        DataElement packed{};
        // The two flags ask for implicit VR and little endian, matching the source syntax given to
        // ConvertTS below. The encoded bytes are allocated into packed.Value and freed at the end
        // of the pass.
        ASSERT_TRUE(EncodeTagList(&packed, content, false, false));
        TList* ds = TList_New();
        // The sequence itself has no value; its item and delimiter follow as entries 1 and 2 of
        // the list.
        AddTag(ds, 0x0008, 0x1140, kUndefinedLength, nullptr, nullptr);
        AddTag(ds, 0xFFFE, 0xE000, packed.Length, packed.Value, nullptr);
        AddTag(ds, 0xFFFE, 0xE0DD, 0, nullptr, nullptr);
        ASSERT_EQ(ConvertTS(ds, target, kImplicitVRLittleEndian), 1);
        // Fetched by position after the conversion, as the entry right behind the sequence.
        const DataElement* item = static_cast<const DataElement*>(TList_Get(ds, 1));
        ASSERT_EQ(item->Element, 0xE000);
        TList* back = TList_New();
        // Decoding the item as explicit VR in the target byte order succeeds with two elements
        // only if its content was really re-encoded.
        ASSERT_TRUE(DecodeTagValue(item, back, true, big));
        ASSERT_EQ(TList_Count(back), 2);
        const DataElement* rows = FindTag(back, 0x0028, 0x0010);
        ASSERT_TRUE(rows);
        EXPECT_EQ(std::string(rows->VR, 2), "US");
        ASSERT_EQ(rows->Length, 2u);
        // The decoded value keeps the byte order of the file: 7 is 00 07 in big endian and 07 00
        // in little endian, so the byte to look at changes with the target.
        EXPECT_EQ(big ? rows->Value[1] : rows->Value[0], 7);
        for (TList* l : {content, ds, back}) {
            ClearTags(l);
            TList_Free(l);
        }
        std::free(packed.Value);
    }
}
