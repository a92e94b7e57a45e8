// The record's fields against what dcmdump shows for the same files: files made now by DCMTK
// tools in every encoding the reader meets, and pydicom's sample files.
#include <cmath>

#include "header_test_util.h"

namespace varkon::imageio::test {
namespace {

namespace fs = std::filesystem;

// A 24-bit BMP of noise, for img2dcm.
std::string bmp24(int w, int h) {
    // BMP rows are padded to a multiple of 4 bytes: a width of 3 gives 9 bytes, rounded up to 12,
    // while the width of 96 used below gives 288 and needs no padding.
    const int rowBytes = (w * 3 + 3) & ~3;
    const uint32_t dataSize = static_cast<uint32_t>(rowBytes * h);
    std::string s;
    // BMP fields are little-endian, so the low byte goes out first; u32 builds on this by writing
    // its low half before its high half.
    auto u16 = [&](uint32_t v) { s += static_cast<char>(v & 0xFF); s += static_cast<char>((v >> 8) & 0xFF); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    s += "BM";
    // The pixels begin at 54, behind a 14-byte file header and a 40-byte info header. The fields
    // have no padding between them, so their order and widths must stay exactly as written.
    u32(54 + dataSize);
    u32(0);
    u32(54);
    u32(40);
    u32(static_cast<uint32_t>(w));
    u32(static_cast<uint32_t>(h));
    u16(1);
    u16(24);
    u32(0);
    u32(dataSize);
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    // The noise fills whole padded rows, so its length matches the data size already written in
    // both headers.
    std::string px = noise(dataSize, 7);
    return s + px;
}

// What the clean-text reading of names and IDs makes of a value.
std::string cleaned(const std::string& v) {
    // Characters are replaced one for one, so the length stays the same: "ACC^77" becomes "ACC
    // 77", and a two-byte UTF-8 letter becomes two spaces. The last dot of "Maker Inc." turns into
    // a trailing space, which is why callers trim both sides before comparing.
    std::string r = v;
    for (auto& ch : r) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool keep = c == ' ' || c == '!' || c == '+' || c == '-' || c == '/' || (c >= '0' && c <= '9') ||
                          c == '?' || (c >= 'A' && c <= 'Z') || c == '\\' || (c >= 'a' && c <= 'z');
        if (!keep) ch = ' ';
    }
    return r;
}

// Without a backslash, find gives npos and the whole text is parsed; "40.5\300" gives 40.5.
// std::stod throws on an empty text, so callers ask has() first.
double firstNumber(const std::string& v) { return std::stod(v.substr(0, v.find('\\'))); }

// An entry written as {path} leaves compressed false. The flag is set by hand rather than read
// from the file, since it decides which set of pixel data checks the file must meet.
struct Case {
    fs::path file;
    bool compressed = false;  // encapsulated pixel data
};

// Reads the file once through dcmdump and once through the reader, then compares field by field.
// Optional elements are compared only where dcmdump shows a value. A failed ASSERT leaves this
// function but not the calling loop, so the remaining files are still checked.
void checkAgainstDcmdump(const Case& c) {
    SCOPED_TRACE(c.file.string());
    const auto dump = dcmdump(c.file);
    const ReadResult r = readHeader(c.file);
    ASSERT_TRUE(r.recognised);
    ASSERT_TRUE(r.ok);
    const DICOMdata& d = r.info;
    // An element that is present but empty counts as missing here. val() and num() use at(), which
    // throws for an absent tag, so calling them without has() makes that element mandatory, as for
    // the rows and columns below.
    auto has = [&](const char* t) { return dump.count(t) > 0 && !dump.at(t).value.empty(); };
    auto val = [&](const char* t) { return dump.at(t).value; };
    auto num = [&](const char* t) { return std::stoll(val(t)); };

    // Patient, study, series, image texts.
    if (has("0010,0010")) EXPECT_EQ(trimRight(d.PatientName), trimRight(cleaned(val("0010,0010"))));
    if (has("0010,0020")) EXPECT_EQ(trimRight(d.PatientID), trimRight(cleaned(val("0010,0020"))));
    // Sex, dates, times and descriptions are expected as dcmdump gives them; only names, IDs, the
    // manufacturer and the image date go through cleaned().
    if (has("0010,0040")) EXPECT_EQ(trimRight(d.PatientSex), val("0010,0040"));
    if (has("0010,0030")) EXPECT_EQ(trimRight(d.PatientBirthDate), val("0010,0030"));
    if (has("0008,0060")) EXPECT_EQ(trimRight(d.Modality), val("0008,0060"));
    // An Image Date (0008,0023) with a value takes the place of the Study Date.
    if (has("0008,0023"))
        EXPECT_EQ(trimRight(d.StudyDate), trimRight(cleaned(val("0008,0023"))));
    else if (has("0008,0020"))
        EXPECT_EQ(trimRight(d.StudyDate), val("0008,0020"));
    if (has("0008,0030")) EXPECT_EQ(trimRight(d.StudyTime), val("0008,0030"));
    if (has("0008,0050")) EXPECT_EQ(trimRight(d.AccessionNumber), trimRight(cleaned(val("0008,0050"))));
    if (has("0008,0070")) EXPECT_EQ(trimRight(d.Manufacturer), trimRight(cleaned(val("0008,0070"))));
    if (has("0008,103e")) EXPECT_EQ(trimRight(d.SeriesDescription), val("0008,103e"));
    if (has("0008,1030")) EXPECT_EQ(trimRight(d.StudyDescription), val("0008,1030"));
    // UIDs are compared without trimming, so a padding character left at the end of the record's
    // text would show up as a difference.
    if (has("0020,000d")) EXPECT_EQ(d.StudyInstanceUID, val("0020,000d"));
    if (has("0020,000e")) EXPECT_EQ(d.SeriesInstanceUID, val("0020,000e"));
    if (has("0008,0018")) EXPECT_EQ(d.SOPInstanceUID, val("0008,0018"));
    if (has("0008,0016")) EXPECT_EQ(d.SOPClassUID, val("0008,0016"));
    if (has("0020,0010")) EXPECT_EQ(trimRight(d.StudyID), val("0020,0010"));
    if (has("0020,0011")) EXPECT_EQ(d.SeriesNumber, num("0020,0011"));
    if (has("0020,0013")) EXPECT_EQ(d.InstanceNumber, num("0020,0013"));
    if (has("0020,0012")) EXPECT_EQ(d.AcquisitionNumber, num("0020,0012"));
    // Only as many characters as dcmdump shows are compared; whatever the record holds behind them
    // does not count.
    if (has("0002,0010")) EXPECT_EQ(trimRight(d.TransferSyntaxUID.substr(0, val("0002,0010").size())), val("0002,0010"));

    // Pixel layout.
    EXPECT_EQ(d.Rows, num("0028,0010"));
    EXPECT_EQ(d.Columns, num("0028,0011"));
    EXPECT_EQ(d.RowsRead, num("0028,0010"));
    EXPECT_EQ(d.ColumnsRead, num("0028,0011"));
    EXPECT_EQ(d.SamplesPerPixel, has("0028,0002") ? num("0028,0002") : 1);
    EXPECT_EQ(d.BitsAllocated, num("0028,0100"));
    const int64_t stored = num("0028,0101");
    // The record never reports fewer than 8 stored bits: 7 in the file is expected as 8, while 12
    // stays 12.
    EXPECT_EQ(d.BitsStored, stored <= 8 ? 8 : stored);
    if (has("0028,0103")) EXPECT_EQ(d.IsSigned, num("0028,0103") != 0);
    // A missing frame count means one frame, and a count of 0 is raised to 1 as well.
    EXPECT_EQ(d.FrameCount, has("0028,0008") ? std::max<int64_t>(1, num("0028,0008")) : 1);
    if (has("0028,0006")) EXPECT_EQ(d.PlanarConfiguration, num("0028,0006"));
    if (has("0028,0004")) {
        const std::string pi = val("0028,0004");
        // Any name starting with Y, such as YBR_FULL, maps to 4 and everything left over, such as
        // RGB, to 3. pi[0] can be read because has() has ruled out an empty value.
        const int expect = pi == "MONOCHROME1" ? 1 : pi == "MONOCHROME2" ? 2 : pi[0] == 'Y' ? 4 : 3;
        EXPECT_EQ(d.Photometric, expect);
    }

    // Window and rescale.
    if (has("0028,1050")) EXPECT_EQ(d.WindowCenter, std::nearbyint(firstNumber(val("0028,1050"))));
    else EXPECT_EQ(d.WindowCenter, -666);
    // Only the first of several values counts, rounded to a whole number with ties going to the
    // even one: a centre of "40.5\300" is expected as 40. Without a value in the file the record
    // holds -666.
    if (has("0028,1051")) EXPECT_EQ(d.WindowWidth, std::nearbyint(firstNumber(val("0028,1051"))));
    else EXPECT_EQ(d.WindowWidth, -666);
    // The record's value is matched at float precision, so the double parsed from the text is
    // narrowed before the comparison.
    if (has("0028,1052")) EXPECT_FLOAT_EQ(d.RescaleIntercept, static_cast<float>(firstNumber(val("0028,1052"))));
    if (has("0028,1053")) EXPECT_FLOAT_EQ(d.RescaleSlope, static_cast<float>(firstNumber(val("0028,1053"))));

    // Spacing and geometry.
    if (has("0028,0030")) {
        const std::string ps = val("0028,0030");
        // The first number is the distance between rows, hence Y: "0.5\0.25" gives Y 0.5 and X
        // 0.25. With a single number bs is npos, bs + 1 wraps to 0, and both take the whole text.
        const auto bs = ps.find('\\');
        EXPECT_DOUBLE_EQ(d.PixelSpacingY, std::stod(ps.substr(0, bs)));
        EXPECT_DOUBLE_EQ(d.PixelSpacingX, std::stod(ps.substr(bs + 1)));
        EXPECT_TRUE(d.HasPixelSpacing);
    } else if (!has("0018,1164")) {
        // A file with only (0018,1164), the spacing at the imager, is left out of this check, so
        // nothing is asserted about the flag there.
        EXPECT_FALSE(d.HasPixelSpacing);
    }
    // SliceSpacing is compared with the Slice Thickness element (0018,0050), not with a distance
    // between slices.
    if (has("0018,0050")) EXPECT_DOUBLE_EQ(d.SliceSpacing, std::stod(val("0018,0050")));
    if (has("0020,0032")) EXPECT_EQ(trimRight(d.ImagePositionPatient), val("0020,0032"));
    if (has("0020,0037")) EXPECT_EQ(trimRight(d.ImageOrientationPatient), val("0020,0037"));
    if (has("0020,0052")) EXPECT_EQ(d.FrameOfReferenceUID, val("0020,0052"));
    if (has("0020,1041")) EXPECT_FLOAT_EQ(d.SliceLocation, static_cast<float>(std::stod(val("0020,1041"))));

    // Where things are in the file.
    const std::string bytes = readFile(c.file);
    const int64_t fileSize = static_cast<int64_t>(bytes.size());
    if (has("0010,0010")) {
        ASSERT_GT(d.PatientNameOffset, 0);
        const std::string raw = val("0010,0010");
        // The offset points at the bytes on disk, so they are compared with the raw name, where
        // characters such as ^ have not been replaced.
        EXPECT_EQ(bytes.substr(static_cast<size_t>(d.PatientNameOffset), raw.size()), raw);
    }
    // This length is used for native pixel data only; encapsulated data is measured through the
    // fragment table instead. at() throws if the file has no pixel data element.
    const int64_t pixelLength = dump.at("7fe0,0010").length;
    if (!c.compressed) {
        EXPECT_EQ(d.PixelDataLength, pixelLength);
        // The pixel data's value begins right behind its length field, which follows its tag
        // (12 bytes before in explicit VR, 8 in implicit VR).
        ASSERT_GE(d.ImageStart, 8);
        ASSERT_LE(int64_t{d.ImageStart} + pixelLength, fileSize);
        // The byte order comes from the record under test, so a wrong LittleEndian also makes the
        // length and tag checks below fail.
        const bool le = d.LittleEndian == 1;
        auto u16at = [&](int64_t o) {
            const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + o);
            return le ? (b[0] | b[1] << 8) : (b[0] << 8 | b[1]);
        };
        auto u32at = [&](int64_t o) {
            return le ? (uint32_t(u16at(o)) | uint32_t(u16at(o + 2)) << 16)
                      : (uint32_t(u16at(o)) << 16 | uint32_t(u16at(o + 2)));
        };
        EXPECT_EQ(u32at(d.ImageStart - 4), static_cast<uint32_t>(pixelLength));
        // The test for 12 must come first: ImageStart is only known to be at least 8 here, and &&
        // keeps the reads from going in front of the buffer.
        const bool explicitTag = d.ImageStart >= 12 && u16at(d.ImageStart - 12) == 0x7FE0 && u16at(d.ImageStart - 10) == 0x0010;
        const bool implicitTag = u16at(d.ImageStart - 8) == 0x7FE0 && u16at(d.ImageStart - 6) == 0x0010;
        EXPECT_TRUE(explicitTag || implicitTag);
        EXPECT_FALSE(d.IsRLE || d.IsLossyJPEG || d.IsLosslessJPEG);
    } else {
        EXPECT_TRUE(d.IsRLE || d.IsLossyJPEG || d.IsLosslessJPEG);
        ASSERT_GT(d.CompressedOffset, 0);
        ASSERT_GT(d.CompressedLength, 0);
        ASSERT_LE(int64_t{d.CompressedOffset} + d.CompressedLength, fileSize);
        // One entry per frame, in file order, each where that frame's data begins: a JPEG
        // stream's start-of-image marker, or an RLE header giving one segment per byte of a sample.
        ASSERT_EQ(r.tables.FragmentCount, d.FrameCount);
        // The loop below indexes the table by frame number, so a size that differs must end the
        // check here.
        ASSERT_EQ(r.tables.FragmentOffsets.size(), static_cast<size_t>(d.FrameCount));
        // Going through unsigned char matters where char is signed: the byte 0xFF would otherwise
        // read as -1 and not equal 0xFF.
        auto u8at = [&](int64_t o) { return static_cast<unsigned char>(bytes[static_cast<size_t>(o)]); };
        for (int32_t i = 0; i < d.FrameCount; ++i) {
            SCOPED_TRACE(i);
            const int64_t off = r.tables.FragmentOffsets[static_cast<size_t>(i)];
            const int64_t len = r.tables.FragmentLengths[static_cast<size_t>(i)];
            ASSERT_GT(off, 0);
            ASSERT_GT(len, 0);
            ASSERT_LE(off + len, fileSize);
            if (i > 0) {
                const auto prev = static_cast<size_t>(i - 1);
                // Entries may touch but not overlap: an entry at 1000 with length 200 allows the
                // next one from 1200 on.
                EXPECT_GE(off, int64_t{r.tables.FragmentOffsets[prev]} + r.tables.FragmentLengths[prev]);
            }
            if (d.IsLossyJPEG || d.IsLosslessJPEG) {
                EXPECT_EQ(u8at(off), 0xFF);
                EXPECT_EQ(u8at(off + 1), 0xD8);
            } else {
                // An RLE header opens with its segment count as a 32-bit little-endian number. One
                // 16-bit sample gives 2 and three 8-bit samples give 3, so the count fits the
                // first byte and the next three are 0.
                EXPECT_EQ(u8at(off), d.SamplesPerPixel * (d.BitsAllocated / 8));
                EXPECT_EQ(u8at(off + 1) | u8at(off + 2) | u8at(off + 3), 0);
            }
        }
        // The chosen fragment is one of them (for JPEG the start of a stream too).
        if (d.IsLossyJPEG || d.IsLosslessJPEG) {
            EXPECT_EQ(u8at(d.CompressedOffset), 0xFF);
            EXPECT_EQ(u8at(d.CompressedOffset + 1), 0xD8);
        } else {
            // For RLE the chosen fragment must be the first frame's; for JPEG the branch above
            // accepts the start of any stream.
            EXPECT_EQ(d.CompressedOffset, r.tables.FragmentOffsets[0]);
        }
    }
    const std::string ts = has("0002,0010") ? val("0002,0010") : "";
    // Only explicit VR big endian expects 0. A file without meta information gives an empty ts and
    // is expected to be little-endian.
    EXPECT_EQ(d.LittleEndian, ts == "1.2.840.10008.1.2.2" ? 0 : 1);
}

TEST(HeaderAgreesWithDcmdump, DcmtkMadeFilesAndSampleFiles) {
    testing::TempDir tmp("imageio-hdr");
    const fs::path dir = tmp.path();
    std::vector<Case> cases;

    // A 16-bit image with every group the record takes from a file.
    writeFile(dir / "px16.raw", noise(64 * 48 * 2, 3));
    // Several values are picked to tell mistakes apart: ^ and the dot need cleaning, the two pixel
    // spacings differ so that a swap shows, and the window centre is both multi-valued and a
    // rounding tie.
    const std::string extra =
        "(0008,0020) DA [20240131]\n"
        "(0008,0021) DA [20240131]\n"
        "(0008,0030) TM [101530]\n"
        "(0008,0050) SH [ACC^77]\n"
        "(0008,0070) LO [Maker Inc.]\n"
        "(0008,1030) LO [Head routine]\n"
        "(0008,103e) LO [Axial 5mm]\n"
        "(0010,0030) DA [19700101]\n"
        "(0010,0040) CS [F]\n"
        "(0018,0050) DS [2.5]\n"
        "(0020,0010) SH [S77]\n"
        "(0020,0011) IS [7]\n"
        "(0020,0012) IS [3]\n"
        "(0020,0013) IS [12]\n"
        "(0020,0032) DS [-125.5\\-130\\42.25]\n"
        "(0020,0037) DS [1\\0\\0\\0\\1\\0]\n"
        "(0020,0052) UI [1.2.826.0.1.3680043.2.1143.9]\n"
        "(0020,1041) DS [42.25]\n"
        "(0028,0030) DS [0.5\\0.25]\n"
        "(0028,1050) DS [40.5\\300]\n"
        "(0028,1051) DS [401\\1500]\n"
        "(0028,1052) DS [-1024]\n"
        "(0028,1053) DS [1.5]\n";
    // The image is not square, so rows and columns taken the wrong way round would be noticed.
    const fs::path base = makeDicom(dir, "base.dcm", imageDump(48, 64, (dir / "px16.raw").string(), extra));
    cases.push_back({base});
    // The same data set in the other encodings, and without file meta information.
    for (const auto& [opt, name] : std::vector<std::pair<std::string, std::string>>{
             {"+te", "te.dcm"}, {"+ti", "ti.dcm"}, {"+tb", "tb.dcm"}}) {
        // The options write explicit little endian, implicit little endian and explicit big
        // endian; only the last one expects LittleEndian to be 0.
        tool({"dcmconv", "-q", opt, base.string(), (dir / name).string()});
        cases.push_back({dir / name});
    }
    // With -F no transfer syntax is stored, so the reader has to work out the encoding from the
    // data set itself.
    tool({"dcmconv", "-q", "-F", "+te", base.string(), (dir / "noMetaExplicit.dcm").string()});
    cases.push_back({dir / "noMetaExplicit.dcm"});
    tool({"dcmconv", "-q", "-F", "+ti", base.string(), (dir / "noMetaImplicit.dcm").string()});
    cases.push_back({dir / "noMetaImplicit.dcm"});
    // Compressed: JPEG lossless and RLE of the 16-bit image.
    tool({"dcmcjpeg", "-q", "+e1", base.string(), (dir / "jpegLossless.dcm").string()});
    cases.push_back({dir / "jpegLossless.dcm", true});
    tool({"dcmcrle", "-q", base.string(), (dir / "rle.dcm").string()});
    cases.push_back({dir / "rle.dcm", true});

    // A colour picture through img2dcm, then JPEG baseline.
    writeFile(dir / "pic.bmp", bmp24(96, 80));
    tool({"img2dcm", "-q", "-i", "BMP", (dir / "pic.bmp").string(), (dir / "pic.dcm").string()});
    cases.push_back({dir / "pic.dcm"});
    // Baseline JPEG holds 8-bit samples, which is why it is made from the colour picture and not
    // from the 16-bit image.
    tool({"dcmcjpeg", "-q", "+eb", (dir / "pic.dcm").string(), (dir / "picJpeg.dcm").string()});
    cases.push_back({dir / "picJpeg.dcm", true});

    // Multi-frame, uncompressed and JPEG lossless (one fragment per frame).
    writeFile(dir / "px3.raw", noise(3 * 40 * 40 * 2, 5));
    // Three 16-bit frames of 40 x 40 take 3 x 3200 = 9600 bytes, the size of the noise written
    // above.
    const fs::path multi = makeDicom(dir, "multi.dcm",
                                     imageDump(40, 40, (dir / "px3.raw").string(), "(0028,0008) IS [3]\n"));
    cases.push_back({multi});
    tool({"dcmcjpeg", "-q", "+e1", multi.string(), (dir / "multiJpeg.dcm").string()});
    cases.push_back({dir / "multiJpeg.dcm", true});

    // pydicom's sample files.
    const fs::path pd = testing::pydicomTestFiles();
    // These hold native pixel data, so the flag keeps its default; the encapsulated samples in the
    // next list need it set to true.
    for (const char* f : {"CT_small.dcm", "MR_small.dcm", "MR_small_implicit.dcm", "MR_small_bigendian.dcm",
                          "MR_small_padded.dcm", "ExplVR_BigEnd.dcm", "liver_1frame.dcm", "SC_rgb_small_odd.dcm"})
        cases.push_back({pd / f});
    for (const char* f : {"JPEG-lossy.dcm", "MR_small_RLE.dcm", "SC_rgb_jpeg_dcmtk.dcm", "SC_rgb_jpeg_gdcm.dcm",
                          "SC_rgb_rle_16bit_2frame.dcm",
                          // Fragments of 1024 bytes or less: one frame, two frames, and a 3 x 3 JPEG.
                          "SC_rgb_rle.dcm", "SC_rgb_rle_2frame.dcm", "SC_rgb_small_odd_jpeg.dcm"})
        cases.push_back({pd / f, true});

    for (const auto& c : cases) checkAgainstDcmdump(c);
}

}  // namespace
}  // namespace varkon::imageio::test
