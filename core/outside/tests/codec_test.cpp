// The codec library's file codec against DCMTK's JPEG tools and OpenJPEG's command-line decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/outside/file_codec.h"
#include "platform/testing/tempdir.h"
#include "zondra/tests/codecs/fixtures.h"

using namespace varkon::outside;
namespace fs = std::filesystem;
using zfix::DataSet;
using zfix::ImageSpec;
using zfix::run;

namespace {

// The outcome of comparing two pixel buffers: the mean absolute error per sample and the largest
// single error. Equal buffers leave both at 0.
struct Diff {
    double mean = 0;
    int max = 0;
};

// Two-byte samples are put together low byte first and taken as unsigned, so the bytes 34 12 (hex)
// read as 4660. Errors are counted per sample, not per byte: a 16-bit value off by one counts as 1
// even where a carry changes both of its bytes.
Diff compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int bytesPerSample) {
    Diff d;
    // Buffers of unequal length cannot be matched sample by sample, and empty ones would divide by
    // zero below. Both are reported through max as 1073741824, far beyond the 65535 that two real
    // samples can differ by.
    if (a.size() != b.size() || a.empty()) {
        d.max = 1 << 30;
        return d;
    }
    const size_t n = a.size() / static_cast<size_t>(bytesPerSample);
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        int va = bytesPerSample == 1 ? a[i] : (a[2 * i] | (a[2 * i + 1] << 8));
        int vb = bytesPerSample == 1 ? b[i] : (b[2 * i] | (b[2 * i + 1] << 8));
        int e = std::abs(va - vb);
        sum += e;
        d.max = std::max(d.max, e);
    }
    d.mean = sum / static_cast<double>(n);
    return d;
}

// The fixtures: made at test time by DCMTK (dump2dcm) and taken from pydicom's samples.
// Smooth picture content (what lossy coding is made for), one value per sample.
std::vector<uint8_t> smoothPixels(const ImageSpec& s) {
    // The innermost loop runs over the samples, so colour comes out interleaved, pixel by pixel.
    // The product of sine and cosine lies within -1 and 1, which keeps values between 28 and 228,
    // and the cast to a byte never wraps. The shift by c moves the wave for each channel, so an
    // RGB picture is truly coloured. One frame of one-byte samples is made.
    std::vector<uint8_t> p;
    for (int y = 0; y < s.rows; ++y)
        for (int x = 0; x < s.columns; ++x)
            for (int c = 0; c < s.samples; ++c)
                p.push_back(static_cast<uint8_t>(128 + 100 * std::sin((x + 5 * c) / 7.0) * std::cos((y - 3 * c) / 9.0)));
    return p;
}

// Each test builds its own set in its own folder. dir is declared first because members are
// initialised in order and the constructor body writes into it.
struct Fixtures {
    varkon::testing::TempDir dir{"codec"};
    std::string grey8, rgb8, ct16, mr16, smoothGrey, smoothRgb;
    Fixtures() {
        ImageSpec sg;
        sg.rows = 64, sg.columns = 80;
        // EXPECT rather than ASSERT: a constructor cannot use the fatal form, which returns from
        // the function. A fixture that fails is recorded and the test still goes on. An empty
        // string from makeImage means success.
        EXPECT_EQ(zfix::makeImage(dir / "smooth_grey.dcm", sg, smoothPixels(sg)), "");
        smoothGrey = (dir / "smooth_grey.dcm").string();
        ImageSpec sc = sg;
        sc.samples = 3, sc.photometric = "RGB";
        EXPECT_EQ(zfix::makeImage(dir / "smooth_rgb.dcm", sc, smoothPixels(sc)), "");
        smoothRgb = (dir / "smooth_rgb.dcm").string();
        ImageSpec g;
        // 61 x 45 is 2745, an odd number of one-byte samples, so the stored value has to carry a
        // pad byte. Keep the product odd, or the padding is no longer put to the test.
        g.rows = 61, g.columns = 45;
        EXPECT_EQ(zfix::makeImage(dir / "grey8.dcm", g, zfix::makePixels(g)), "");
        grey8 = (dir / "grey8.dcm").string();
        ImageSpec c;
        c.rows = 48, c.columns = 64, c.samples = 3, c.photometric = "RGB";
        EXPECT_EQ(zfix::makeImage(dir / "rgb8.dcm", c, zfix::makePixels(c)), "");
        rgb8 = (dir / "rgb8.dcm").string();
        // The two 16-bit pictures are pydicom's own files, read where they lie; tests write their
        // results under dir instead.
        ct16 = (varkon::testing::pydicomTestFiles() / "CT_small.dcm").string();
        mr16 = (varkon::testing::pydicomTestFiles() / "MR_small.dcm").string();
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
};

// DCMTK serves as the independent reference decoder here. The option +px asks for colour by pixel,
// the order in which the RGB fixtures are stored, so buffers can be compared byte for byte. A
// failed run is recorded without stopping, since a function that returns a value cannot use
// ASSERT.
std::vector<uint8_t> pixelsAfterDcmdjpeg(const std::string& file, const std::string& out) {
    auto r = run({"dcmdjpeg", "+px", file, out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return DataSet(out).pixels();
}

}  // namespace

// Encoder and decoder are each paired with DCMTK's counterpart, so an error the two share cannot
// cancel itself out as it could in a round trip through our code alone.
TEST(CodecJpeg, LosslessRoundTripsWithDcmtkBothWays) {
    Fixtures f;
    struct Case {
        std::string source;
        int bytes;
    };
    for (const Case& c : {Case{f.grey8, 1}, Case{f.rgb8, 1}, Case{f.ct16, 2}}) {
        SCOPED_TRACE(c.source);
        const std::vector<uint8_t> original = DataSet(c.source).pixels();
        // Ours, decoded by DCMTK.
        const std::string ours = f.path("ours.dcm");
        // The third argument picks the coding. As the syntaxes checked in these tests show, 0 is
        // lossless JPEG, 1 baseline JPEG, 3 lossless JPEG 2000 and 4 lossy JPEG 2000.
        CodecOutcome o = EncodeDicomFile(c.source, ours, 0, 100);
        ASSERT_EQ(o.Code, 0) << o.Message;
        EXPECT_EQ(DataSet(ours).syntax(), "1.2.840.10008.1.2.4.70");
        EXPECT_EQ(pixelsAfterDcmdjpeg(ours, f.path("ours_dec.dcm")), original);
        // DCMTK's, decoded by us.
        const std::string theirs = f.path("theirs.dcm");
        // +e1 selects the same lossless process with first-order prediction that kind 0 writes.
        auto r = run({"dcmcjpeg", "+e1", c.source, theirs});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        o = DecodeDicomFile(theirs, f.path("theirs_dec.dcm"));
        ASSERT_EQ(o.Code, 0) << o.Message;
        DataSet back(f.path("theirs_dec.dcm"));
        // Decoded files are written as explicit VR little endian, whatever the syntax of the
        // source.
        EXPECT_EQ(back.syntax(), "1.2.840.10008.1.2.1");
        EXPECT_EQ(back.pixels(), original);
    }
}

TEST(CodecJpeg, OtherJpegProcessesDecodeAsDcmtkDecodesThem) {
    Fixtures f;
    ImageSpec s12;
    // 12 bits stored in 16 allocated: values can reach 4095, which takes the decoder beyond its
    // 8-bit path.
    s12.rows = 40, s12.columns = 52, s12.bitsAllocated = 16, s12.bitsStored = 12;
    ASSERT_EQ(zfix::makeImage(f.dir / "grey12.dcm", s12, zfix::makePixels(s12)), "");
    const std::string grey12 = f.path("grey12.dcm");
    struct Case {
        std::string source, option, syntax;
    };
    for (const Case& c : {Case{f.grey8, "+el", "1.2.840.10008.1.2.4.57"}, Case{grey12, "+el", "1.2.840.10008.1.2.4.57"},
                          Case{f.rgb8, "+el", "1.2.840.10008.1.2.4.57"}, Case{grey12, "+ee", "1.2.840.10008.1.2.4.51"},
                          Case{f.smoothGrey, "+ee", "1.2.840.10008.1.2.4.51"},
                          Case{f.smoothGrey, "+ep", "1.2.840.10008.1.2.4.55"}}) {
        SCOPED_TRACE(c.source + " " + c.option);
        const std::string jpeg = f.path("other.dcm");
        auto r = run({"dcmcjpeg", c.option, c.source, jpeg});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Makes sure the tool wrote the process this case is meant for; otherwise the comparison
        // could pass on a different one.
        ASSERT_EQ(DataSet(jpeg).syntax(), c.syntax);
        CodecOutcome o = DecodeDicomFile(jpeg, f.path("other_dec.dcm"));
        ASSERT_EQ(o.Code, 0) << o.Message;
        const std::vector<uint8_t> ours = DataSet(f.path("other_dec.dcm")).pixels();
        // Extended and progressive streams are lossy, so the source cannot be the yardstick. Our
        // pixels must equal DCMTK's exactly, rounding included.
        EXPECT_EQ(ours, pixelsAfterDcmdjpeg(jpeg, f.path("other_dcmtk.dcm")));
        if (c.option == "+el") EXPECT_EQ(ours, DataSet(c.source).pixels());
    }
}

TEST(CodecJpeg, BaselineStaysWithinItsQuality) {
    Fixtures f;
    for (const std::string& src : {f.smoothGrey, f.smoothRgb}) {
        SCOPED_TRACE(src);
        const std::vector<uint8_t> original = DataSet(src).pixels();
        // Declared outside the quality loop because the two results are compared with each other
        // after it.
        Diff d95, d60;
        for (int q : {95, 60}) {
            const std::string out = f.path("q" + std::to_string(q) + ".dcm");
            CodecOutcome o = EncodeDicomFile(src, out, 1, q);
            ASSERT_EQ(o.Code, 0) << o.Message;
            DataSet ds(out);
            EXPECT_EQ(ds.syntax(), "1.2.840.10008.1.2.4.50");
            // Lossy Image Compression (0028,2110) must be "01", which tells a reader that the
            // picture has been through lossy coding.
            EXPECT_EQ(varkon::zondra::TagText(ds.ds, 0x0028, 0x2110), "01");
            (q == 95 ? d95 : d60) = compare(pixelsAfterDcmdjpeg(out, f.path("dq.dcm")), original, 1);
        }
        // A lower quality costs more, and neither is far off on smooth content.
        EXPECT_LT(d95.mean, 1.5);
        EXPECT_LT(d95.max, 16);
        EXPECT_LT(d60.mean, 4.0);
        EXPECT_LT(d95.mean, d60.mean);
    }
    // Baseline takes 8-bit samples only; a 16-bit image is refused and nothing is written.
    CodecOutcome o = EncodeDicomFile(f.ct16, f.path("ct_q.dcm"), 1, 90);
    // Code 2 stands for a file that can be read but whose content the codec does not take; the
    // refusals further down expect 1 for a file that is missing or is not DICOM.
    EXPECT_EQ(o.Code, 2);
    EXPECT_FALSE(fs::exists(f.path("ct_q.dcm")));
}

TEST(CodecJ2K, LosslessAndLossyAgainstOpenJpeg) {
    Fixtures f;
    struct Case {
        std::string source;
        int bytes;
    };
    for (const Case& c : {Case{f.ct16, 2}, Case{f.grey8, 1}, Case{f.rgb8, 1}}) {
        SCOPED_TRACE(c.source);
        DataSet src(c.source);
        const std::vector<uint8_t> original = src.pixels();
        const std::string lossless = f.path("j2k.dcm");
        CodecOutcome o = EncodeDicomFile(c.source, lossless, 3, 100);
        ASSERT_EQ(o.Code, 0) << o.Message;
        DataSet enc(lossless);
        EXPECT_EQ(enc.syntax(), "1.2.840.10008.1.2.4.90");
        // The code stream, decoded by opj_decompress, gives the original samples.
        if (varkon::zondra::TagUInt16(src.ds, 0x0028, 0x0002) == 1) {
            const DataElement* stream = nullptr;
            // The list is flat, so the item tags of the encapsulated pixel data appear in it as
            // elements. The first item is the offset table and the second the first fragment, here
            // the code stream of the single frame.
            for (int k = 0, items = 0; k < TList_Count(enc.ds); ++k) {
                auto* e = static_cast<const DataElement*>(TList_Get(enc.ds, k));
                if (e->Group == 0xFFFE && e->Element == 0xE000 && ++items == 2) stream = e;
            }
            ASSERT_NE(stream, nullptr);
            std::ofstream(f.path("f.j2k"), std::ios::binary)
                .write(reinterpret_cast<const char*>(stream->Value), stream->Length);
            // The .rawl ending makes OpenJPEG write raw samples low byte first, the order the
            // DICOM source uses.
            auto r = run({"opj_decompress", "-i", f.path("f.j2k"), "-o", f.path("f.rawl")});
            ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
            std::string raw = zfix::readAll(f.path("f.rawl"));
            std::vector<uint8_t> decoded(raw.begin(), raw.end());
            // The pixel data value is padded to even length; the code stream holds the samples.
            const size_t samples = size_t(varkon::zondra::TagUInt16(src.ds, 0x0028, 0x0010)) *
                                   varkon::zondra::TagUInt16(src.ds, 0x0028, 0x0011) * size_t(c.bytes);
            // Cuts off the pad byte: grey8 holds 2745 samples in 2746 bytes. The minimum keeps the
            // end iterator inside the buffer.
            std::vector<uint8_t> frame(original.begin(), original.begin() + std::min(samples, original.size()));
            if (c.bytes == 1 && decoded.size() == original.size() * 2) {
                // OpenJPEG writes whole bytes for 8-bit samples, too: keep the low ones.
                std::vector<uint8_t> low;
                for (size_t i = 0; i < decoded.size(); i += 2) low.push_back(decoded[i]);
                decoded = low;
            }
            EXPECT_EQ(decoded, frame);
        }
        // And back through our decoder.
        o = DecodeDicomFile(lossless, f.path("j2k_dec.dcm"));
        ASSERT_EQ(o.Code, 0) << o.Message;
        EXPECT_EQ(DataSet(f.path("j2k_dec.dcm")).pixels(), original);

        // Lossy coding is judged on smooth content of the same layout.
        const std::string lossySource = c.source == f.rgb8 ? f.smoothRgb : c.source == f.grey8 ? f.smoothGrey : c.source;
        const std::vector<uint8_t> lossyOriginal = DataSet(lossySource).pixels();
        const std::string lossless2 = f.path("j2k2.dcm");
        // The size yardstick for the lossy file. It is encoded anew because the 8-bit cases have
        // switched to the smooth pictures, and sizes compare fairly only for the same source.
        ASSERT_EQ(EncodeDicomFile(lossySource, lossless2, 3, 0).Code, 0);
        const std::string lossy = f.path("j2k_lossy.dcm");
        o = EncodeDicomFile(lossySource, lossy, 4, 10);
        ASSERT_EQ(o.Code, 0) << o.Message;
        EXPECT_EQ(DataSet(lossy).syntax(), "1.2.840.10008.1.2.4.91");
        EXPECT_LT(fs::file_size(lossy), fs::file_size(lossless2));
        o = DecodeDicomFile(lossy, f.path("lossy_dec.dcm"));
        ASSERT_EQ(o.Code, 0) << o.Message;
        Diff d = compare(DataSet(f.path("lossy_dec.dcm")).pixels(), lossyOriginal, c.bytes);
        // The mean error may reach one percent of the range: 2.55 for 8-bit samples, 40.96 for the
        // 16-bit CT picture.
        const double range = c.bytes == 1 ? 255.0 : 4096.0;
        EXPECT_LT(d.mean, range * 0.01) << "mean error " << d.mean;
        EXPECT_GT(d.max, 0);  // it is lossy
    }
}

TEST(CodecDecode, PydicomSamplesAndRefusals) {
    Fixtures f;
    const fs::path samples = varkon::testing::pydicomTestFiles();
    // JPEG 2000 lossless sample: the same pixels as its uncompressed twin.
    CodecOutcome o = DecodeDicomFile((samples / "MR_small_jp2klossless.dcm").string(), f.path("mr.dcm"));
    ASSERT_EQ(o.Code, 0) << o.Message;
    EXPECT_EQ(DataSet(f.path("mr.dcm")).pixels(), DataSet(f.mr16).pixels());
    // Implicit VR source: decoded into explicit VR little endian with the same pixels.
    o = DecodeDicomFile((samples / "MR_small_implicit.dcm").string(), f.path("mri.dcm"));
    ASSERT_EQ(o.Code, 0) << o.Message;
    EXPECT_EQ(DataSet(f.path("mri.dcm")).syntax(), "1.2.840.10008.1.2.1");
    EXPECT_EQ(DataSet(f.path("mri.dcm")).pixels(), DataSet(f.mr16).pixels());

    struct Bad {
        std::string source;
        int code;
    };
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before the codec opens it.
    std::ofstream(f.path("text.dcm")) << "not a DICOM file at all";
    {
        std::string bytes = zfix::readAll(f.ct16);
        // Half of a valid file: its beginning still reads as DICOM, but the data breaks off.
        std::ofstream(f.path("cut.dcm"), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
    }
    for (const Bad& b : {Bad{f.path("missing.dcm"), 1}, Bad{f.path("text.dcm"), 1},
                         Bad{(samples / "MR_small_RLE.dcm").string(), 2},
                         Bad{(samples / "MR_small_jpeg_ls_lossless.dcm").string(), 2},
                         Bad{f.path("cut.dcm"), 2}}) {
        SCOPED_TRACE(b.source);
        const std::string out = f.path("bad_out.dcm");
        o = DecodeDicomFile(b.source, out);
        EXPECT_NE(o.Code, 0);
        // The cut file must merely fail; which code it gives is left open.
        if (b.source != f.path("cut.dcm")) EXPECT_EQ(o.Code, b.code) << o.Message;
        EXPECT_FALSE(o.Message.empty());
        // The output name is shared by all cases, so a file left behind by one refusal would also
        // fail the next.
        EXPECT_FALSE(fs::exists(out));
        o = EncodeDicomFile(b.source, out, 3, 0);
        EXPECT_NE(o.Code, 0);
        EXPECT_FALSE(fs::exists(out));
    }
    // Kinds without meaning write nothing.
    for (int kind : {2, 5, -1}) {
        o = EncodeDicomFile(f.grey8, f.path("k.dcm"), kind, 50);
        EXPECT_NE(o.Code, 0);
        EXPECT_FALSE(fs::exists(f.path("k.dcm")));
    }
}

TEST(CodecOutput, PassesTheValidatorWhereItsSourceDoes) {
    Fixtures f;
    for (const std::string& src : {f.grey8, f.rgb8, f.smoothRgb}) {
        // The source's own validator errors are the allowance: an encoded file may repeat them but
        // must add none.
        const auto before = zfix::dciodvfyErrors(src);
        for (int kind : {0, 1, 3, 4}) {
            SCOPED_TRACE(src + " kind " + std::to_string(kind));
            const std::string out = f.path("v.dcm");
            ASSERT_EQ(EncodeDicomFile(src, out, kind, kind == 4 ? 8 : 90).Code, 0);
            for (const std::string& e : zfix::dciodvfyErrors(out)) EXPECT_TRUE(before.count(e)) << e;
        }
    }
}

// Frames of several fragments (with and without an offset table, one frame and many), through
// the image reader's frame table: the pixels dcmdjpeg gives. A deflated file: the pixels of its
// source.
TEST(CodecDecode, FragmentedMultiFrameAndDeflatedSources) {
    Fixtures f;
    ImageSpec multi;
    // Three frames of 7680 samples each, so that fragments must be assigned to the right frame.
    multi.rows = 96, multi.columns = 80, multi.frames = 3;
    ASSERT_EQ(zfix::makeImage(f.dir / "multi8.dcm", multi, zfix::makePixels(multi)), "");
    ImageSpec multi12 = multi;
    multi12.bitsAllocated = 16, multi12.bitsStored = 12;
    ASSERT_EQ(zfix::makeImage(f.dir / "multi12.dcm", multi12, zfix::makePixels(multi12)), "");
    struct Case {
        std::string source;
        std::vector<std::string> options;
    };
    // "+fs 1" limits fragments to one kilobyte, which splits a frame over several. "-ot" leaves
    // the offset table empty, so frame boundaries must be found without it.
    const Case cases[] = {
        {f.grey8, {"+e1", "+fs", "1"}},
        {f.ct16, {"+e1", "+fs", "1"}},
        {f.rgb8, {"+eb", "+fs", "1"}},
        {f.path("multi8.dcm"), {"+ee", "+fs", "1"}},
        {f.path("multi8.dcm"), {"+el", "+fs", "1", "-ot"}},
        {f.path("multi12.dcm"), {"+ee", "+fs", "1"}},
        {f.path("multi12.dcm"), {"+e1", "+fs", "1", "-ot"}},
    };
    for (const Case& c : cases) {
        std::string label = c.source;
        for (const auto& o : c.options) label += " " + o;
        SCOPED_TRACE(label);
        const std::string jpeg = f.path("frag.dcm");
        std::vector<std::string> argv{"dcmcjpeg"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(c.source);
        argv.push_back(jpeg);
        auto r = run(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        CodecOutcome o = DecodeDicomFile(jpeg, f.path("frag_dec.dcm"));
        ASSERT_EQ(o.Code, 0) << o.Message;
        EXPECT_EQ(DataSet(f.path("frag_dec.dcm")).pixels(), pixelsAfterDcmdjpeg(jpeg, f.path("frag_dcmtk.dcm")));
    }

    const std::string deflated = f.path("deflated.dcm");
    auto r = run({"dcmconv", "+td", f.ct16, deflated});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Confirms that the source really is deflated before the decoder is judged on it.
    ASSERT_EQ(DataSet(deflated).syntax(), "1.2.840.10008.1.2.1.99");
    CodecOutcome o = DecodeDicomFile(deflated, f.path("inflated.dcm"));
    ASSERT_EQ(o.Code, 0) << o.Message;
    EXPECT_EQ(DataSet(f.path("inflated.dcm")).syntax(), "1.2.840.10008.1.2.1");
    EXPECT_EQ(DataSet(f.path("inflated.dcm")).pixels(), DataSet(f.ct16).pixels());
    ASSERT_EQ(EncodeDicomFile(deflated, f.path("deflated_j2k.dcm"), 3, 0).Code, 0);
}

// A DCT stream of a precision no JPEG process defines for it (16 bits, as some encoders write
// for 12-bit data; here a 12-bit extended stream whose frame header says 16) is refused with
// code 2 and nothing written, rather than decoded into wrong pixels.
TEST(CodecDecode, UndefinedJpegPrecisionIsRefused) {
    Fixtures f;
    ImageSpec s12;
    s12.rows = 40, s12.columns = 52, s12.bitsAllocated = 16, s12.bitsStored = 12;
    ASSERT_EQ(zfix::makeImage(f.dir / "grey12.dcm", s12, zfix::makePixels(s12)), "");
    const std::string jpeg = f.path("ext12.dcm");
    auto r = run({"dcmcjpeg", "+ee", f.path("grey12.dcm"), jpeg});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string bytes = zfix::readAll(jpeg);
    // FF C1 is the frame header marker of an extended sequential stream. Two length bytes follow
    // it, then the precision, hence the offset of 4. The check for 12 guards against a chance
    // match elsewhere in the file.
    const size_t sof = bytes.find("\xFF\xC1");
    ASSERT_NE(sof, std::string::npos);
    ASSERT_EQ(bytes[sof + 4], 12);
    // One byte is replaced in place, so the lengths in the DICOM file and in the JPEG stream still
    // hold and the precision is all that differs.
    bytes[sof + 4] = 16;
    std::ofstream(f.path("dct16.dcm"), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const auto dcmtk = run({"dcmdjpeg", f.path("dct16.dcm"), f.path("dct16_dcmtk.dcm")});
    EXPECT_NE(dcmtk.exitCode, 0);  // DCMTK refuses it, too
    const CodecOutcome o = DecodeDicomFile(f.path("dct16.dcm"), f.path("dct16_dec.dcm"));
    EXPECT_EQ(o.Code, 2) << o.Message;
    EXPECT_FALSE(fs::exists(f.path("dct16_dec.dcm")));
}
