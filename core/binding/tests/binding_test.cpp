/*
 * Checks the run-time binding of the network, codec, JPEG 2000 and picture libraries, and the file
 * operations built on it. Some cases use the libraries in the build's program folder, others use
 * small fakes that lack names or answer with chosen result codes, and one asks for libraries that
 * do not load. The fixture points the shared library folder at the program folder before each
 * test. Test files are then written to a temporary folder, passed through the bound pointers and
 * compared by bytes, pixels or tags.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/binding/dcm_base.h"
#include "core/helpers/system_info.h"
#include "platform/testing/full_disc.h"
#include "platform/testing/tempdir.h"
#include "zondra/tests/codecs/fixtures.h"

using namespace varkon::core;
namespace fs = std::filesystem;

namespace {

const std::string kDist = std::string(VARKON_BINARY_DIR) + "/dist/";

std::string readAll(const std::string& f) { return zfix::readAll(f); }

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before a codec opens it. An existing file is cut to nothing first.
void write(const std::string& f, const std::string& bytes) {
    std::ofstream(f, std::ios::binary) << bytes;
}

class Binding : public ::testing::Test {
protected:
    // The library folder is shared by the whole process and one test below moves it, so it is set
    // again before every test rather than once.
    void SetUp() override { SetLibraryFolder(kDist); }
    varkon::testing::TempDir dir{"binding"};
    std::string path(const std::string& n) const { return (dir / n).string(); }
};

}  // namespace

TEST_F(Binding, TheNetworkLibraryIsBoundByName) {
    TdcmBaseClass b;
    ASSERT_TRUE(b.LoadDicomLibrary(kZondraLibrary));
    EXPECT_NE(b.ZondraHandle, nullptr);
    EXPECT_EQ(b.BoundZondraEntries(), 31);
    // The pointers reach the real functions: an element made and freed through them.
    DataElement* e = b.GenerateTag(0x0010, 0x0010, 4, "Doe^", "PN");
    ASSERT_NE(e, nullptr);
    // The text has four characters, an even length, so no fill byte is added to the value.
    EXPECT_EQ(e->Length, 4u);
    TList* l = TList_New();
    TList_Add(l, e);
    b.ClearTags(l);
    // ClearTags empties the list but leaves the list itself alive, which is why TList_Free still
    // follows.
    EXPECT_EQ(TList_Count(l), 0);
    TList_Free(l);
}

TEST_F(Binding, MissingNamesStayNullAndTheRestBind) {
    TdcmBaseClass b;
    ASSERT_TRUE(b.LoadDicomLibrary(VARKON_FAKE_ZONDRA_PATH));
    // The fake exports NewPDU, DeletePDU and SetLOG, so 28 of the 31 pointers stay null and the
    // load still counts as a success. SetLOG is 23rd in binding order, which shows that a missing
    // name does not end the binding of later ones.
    EXPECT_EQ(b.BoundZondraEntries(), 3);
    EXPECT_NE(b.NewPDU, nullptr);
    EXPECT_NE(b.SetLOG, nullptr);
    EXPECT_EQ(b.OpenAssoc, nullptr);
    EXPECT_EQ(b.ClearQuery, nullptr);
}

TEST_F(Binding, WithoutLibrariesEveryOperationFailsAndCopies) {
    TdcmBaseClass b;
    EXPECT_FALSE(b.LoadDicomLibrary("libvarkon-not-there.so"));
    EXPECT_FALSE(b.LoadCodecLibrary("libvarkon-not-there.so"));
    EXPECT_FALSE(b.LoadJ2KLibrary(""));
    EXPECT_EQ(b.BoundZondraEntries(), 0);
    EXPECT_EQ(b.EncodeFile, nullptr);
    EXPECT_EQ(b.J2KDecodeFile, nullptr);

    std::string source(300, '\0');
    // Multiplying by 7 and keeping the low byte runs through all 256 byte values in the first 256
    // positions (index 37 gives 259, stored as 3). A copy that stops at a zero or alters line ends
    // would therefore differ.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 7);
    write(path("src.dcm"), source);
    write(path("dst.dcm"), "stale destination");
    // The old text must be gone afterwards: CompressFile empties the message when no codec is
    // called.
    std::string msg = "left over";
    EXPECT_FALSE(b.CompressFile(path("src.dcm"), path("dst.dcm"), 0, 100, msg));
    EXPECT_EQ(msg, "");
    EXPECT_EQ(readAll(path("dst.dcm")), source);

    // The first call had to replace a file; with the destination removed, this one has to create
    // it.
    fs::remove(path("dst.dcm"));
    // DecompressFile can carry incoming text into its result, so the message starts empty here.
    // The expected text ends right after "Error Message: " because no codec ran to add words of
    // its own.
    msg.clear();
    EXPECT_FALSE(b.DecompressFile(path("src.dcm"), path("dst.dcm"), 1, msg));
    EXPECT_EQ(msg, "Codec.dll could not be loaded Error Message: ");
    EXPECT_EQ(readAll(path("dst.dcm")), source);

    TdcmImageClass img;  // binds from the library folder, which has the picture library
    // The folder moves before the second object is made, so its constructor and its later first
    // use of the picture library both look in a folder that does not exist.
    SetLibraryFolder(path("nowhere"));
    TdcmImageClass none;
    EXPECT_FALSE(none.ConvertBitmapToDicom(path("x.bmp"), path("x.dcm"), TStudyInfo{}, "", "1", "", "1", ""));
    EXPECT_FALSE(fs::exists(path("x.dcm")));
}

TEST_F(Binding, DecodeResultCodesGiveTheirMessages) {
    TdcmBaseClass b;
    ASSERT_TRUE(b.LoadCodecLibrary(VARKON_FAKE_CODEC_PATH));
    struct Case {
        int code;
        std::string incoming, expected;
        bool ok;
    };
    // Codes 4 and 6 have no message of their own, so the incoming text stays in front of the
    // codec's part: nothing for 4, "kept " for 6. The latter gives two spaces, one from the
    // incoming text and one from " Error Message: ".
    const Case cases[] = {
        {0, "", "File successfully decompressed", true},
        {1, "", "File could not be loaded Error Message: fake codec says 1", false},
        {2, "", "No codec available for this compression Error Message: fake codec says 2", false},
        {3, "", "File could not be saved Error Message: fake codec says 3", false},
        {4, "", " Error Message: fake codec says 4", false},
        {5, "", "An unknown exception occoured Error Message: fake codec says 5", false},
        {6, "kept ", "kept  Error Message: fake codec says 6", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The fake codec takes its result code from the digits after the last underscore of the
        // path, so "in_3.dcm" makes it return 3.
        const std::string src = path("in_" + std::to_string(c.code) + ".dcm");
        write(src, "source bytes");
        std::string msg = c.incoming;
        EXPECT_EQ(b.DecompressFile(src, path("out.dcm"), 1, msg), c.ok);
        EXPECT_EQ(msg, c.expected);
        // All cases share one destination. Code 0 leaves "decoded" there, so case 1 also shows
        // that the fallback copy replaces what an earlier run wrote.
        EXPECT_EQ(readAll(path("out.dcm")), c.ok ? "decoded" : "source bytes");
    }
    // A compression that writes nothing fails even when the destination existed before.
    write(path("in.dcm"), "source bytes");
    write(path("out.dcm"), "an older object");
    std::string msg;
    // EncodeFile returns nothing, so success has to be judged from whether the destination was
    // written. The older object must not be taken for new output, and the codec's message is kept
    // although the call fails.
    EXPECT_FALSE(b.CompressFile(path("in.dcm"), path("out.dcm"), 0, 100, msg));
    EXPECT_EQ(msg, "fake encoder wrote nothing");
    EXPECT_EQ(readAll(path("out.dcm")), "source bytes");
}

TEST_F(Binding, OutsideLibrariesExportOnlyTheirEntryPointsAndCarryTheVersion) {
    for (const char* lib : {VARKON_CODEC_LIBRARY, VARKON_J2K_LIBRARY, VARKON_PICTURE_LIBRARY}) {
        SCOPED_TRACE(lib);
        auto r = zfix::run({"nm", "-D", "--defined-only", kDist + lib});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::istringstream in(r.out);
        std::set<std::string> names;
        for (std::string line; std::getline(in, line);) {
            // The symbol name is the last field of an nm line: "... T EncodeFile" gives
            // "EncodeFile".
            const std::string name = line.substr(line.rfind(' ') + 1);
            // Versioned names, which hold "@", and names that begin with an underscore, such as
            // _init, are not counted as entry points.
            if (name.find('@') == std::string::npos && name.rfind("_", 0) != 0) names.insert(name);
        }
        // The name is wrapped in std::string because comparing two char pointers would compare
        // addresses, not text.
        const std::set<std::string> expected =
            std::string(lib) == VARKON_CODEC_LIBRARY  ? std::set<std::string>{"EncodeFile", "DecodeFile"}
            : std::string(lib) == VARKON_J2K_LIBRARY ? std::set<std::string>{"J2KEncodeFile", "J2KDecodeFile"}
                                                      : std::set<std::string>{VARKON_PICTURE_ENTRY};
        // Comparing whole sets catches an extra export as well as a missing one.
        EXPECT_EQ(names, expected);
        EXPECT_EQ(varkon::core::GetFileVersionText(kDist + lib, "%d.%d.%d"), VARKON_VERSION);
    }
}

TEST_F(Binding, TheRealCodecCompressesAndDecompresses) {
    TdcmImageClass img;
    // These are ASSERTs because the J2K pointers are called directly below, without the null test
    // that CompressFile and DecompressFile make.
    ASSERT_NE(img.EncodeFile, nullptr);
    ASSERT_NE(img.DecodeFile, nullptr);
    ASSERT_NE(img.J2KEncodeFile, nullptr);
    ASSERT_NE(img.J2KDecodeFile, nullptr);
    const std::string ct = (varkon::testing::pydicomTestFiles() / "CT_small.dcm").string();
    std::string msg;
    ASSERT_TRUE(img.CompressFile(ct, path("ct_jls.dcm"), 0, 100, msg)) << msg;
    // Kind 0 is JPEG lossless with first-order prediction, which is this transfer syntax. Being
    // lossless, it lets the pixels be compared for equality after decompression.
    EXPECT_EQ(zfix::DataSet(path("ct_jls.dcm")).syntax(), "1.2.840.10008.1.2.4.70");
    ASSERT_TRUE(img.DecompressFile(path("ct_jls.dcm"), path("ct.dcm"), 1, msg));
    EXPECT_EQ(msg, "File successfully decompressed");
    EXPECT_EQ(zfix::DataSet(path("ct.dcm")).pixels(), zfix::DataSet(ct).pixels());
    // In place: the file is replaced by its compressed form.
    fs::copy_file(ct, path("inplace.dcm"));
    ASSERT_TRUE(img.CompressFile(path("inplace.dcm"), path("inplace.dcm"), 3, 100, msg)) << msg;
    EXPECT_EQ(zfix::DataSet(path("inplace.dcm")).syntax(), "1.2.840.10008.1.2.4.90");
    // A leftover working file named after the destination plus a suffix, such as "inplace.dcm.x",
    // would be found here.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find("inplace.dcm."), std::string::npos) << e.path();
    // A kind without meaning: an exact copy and false.
    EXPECT_FALSE(img.CompressFile(ct, path("k2.dcm"), 2, 100, msg));
    EXPECT_EQ(readAll(path("k2.dcm")), readAll(ct));
    // A text here tells that the codec was called and refused the kind; with no codec bound the
    // message would be empty.
    EXPECT_FALSE(msg.empty());
    // JPEG 2000 library entry points.
    char buffer[VARKON_CODEC_MESSAGE_SIZE] = {};
    // Rate 0 means lossless, so the pixel comparison below can be exact. The buffer has the full
    // message size because each codec entry point fills one of that size.
    EXPECT_EQ(img.J2KEncodeFile(ct.c_str(), path("j.dcm").c_str(), buffer, 0), 0) << buffer;
    EXPECT_EQ(img.J2KDecodeFile(path("j.dcm").c_str(), path("jd.dcm").c_str(), buffer), 0) << buffer;
    EXPECT_EQ(zfix::DataSet(path("jd.dcm")).pixels(), zfix::DataSet(ct).pixels());
}

TEST_F(Binding, PicturesBecomeSecondaryCaptureObjects) {
    // Pictures made by ImageMagick: a colour BMP, a grey PNG and a JPEG.
    struct Case {
        std::string picture;
        std::vector<std::string> make;
        int samples;
    };
    // A row of 33 pixels does not fill whole four-byte units at 1, 8 or 24 bits per pixel, so the
    // BMP rows carry fill bytes that the reader must skip. The last field is the expected number
    // of samples per pixel: 3 for colour, 1 for grey.
    const Case cases[] = {
        {"p.bmp", {"convert", "-size", "33x21", "xc:#FF0000", "-fill", "#0000FF", "-draw", "rectangle 0,10 32,20", "BMP3:" + path("p.bmp")}, 3},
        {"p.png", {"convert", "-size", "40x30", "gradient:black-white", "-colorspace", "Gray", path("p.png")}, 1},
        {"p.jpg", {"convert", "-size", "40x30", "xc:#00FF00", "-quality", "95", path("p.jpg")}, 3},
    };
    TStudyInfo study;
    study.PatientName = "Doe^Jane";
    study.PatientID = "PID7";
    study.StudyInstanceUID = "1.2.826.0.1.3680043.2.1143.77";
    study.StudyDate = "20240305";
    study.StudyDescription = "Picture import";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        auto r = zfix::run(c.make);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        TdcmImageClass img;
        const std::string out = path(c.picture + ".dcm");
        // The picture library's entry point takes the series description before the SOP instance
        // UID, while this method takes it last. All are plain strings, so the compiler would not
        // notice a swap; the tag checks below do.
        ASSERT_TRUE(img.ConvertBitmapToDicom(path(c.picture), out, study, "1.2.826.0.1.3680043.2.1143.78", "5",
                                             "1.2.826.0.1.3680043.2.1143.79", "0001", "Secondary Capture Sequence"));
        zfix::DataSet ds(out);
        ASSERT_TRUE(ds.ok);
        using varkon::zondra::TagText;
        EXPECT_EQ(TagText(ds.ds, 0x0010, 0x0010), "Doe^Jane");
        EXPECT_EQ(TagText(ds.ds, 0x0020, 0x000D), study.StudyInstanceUID);
        EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0018), "1.2.826.0.1.3680043.2.1143.79");
        EXPECT_EQ(TagText(ds.ds, 0x0008, 0x103E), "Secondary Capture Sequence");
        EXPECT_EQ(varkon::zondra::TagUInt16(ds.ds, 0x0028, 0x0002), c.samples);
        EXPECT_TRUE(zfix::dciodvfyErrors(out).empty());
        const std::vector<uint8_t> px = ds.pixels();
        if (c.picture == "p.bmp") {
            // Top row red, bottom row blue.
            ASSERT_GE(px.size(), 33u * 21u * 3u);
            EXPECT_EQ((std::vector<uint8_t>{px[0], px[1], px[2]}), (std::vector<uint8_t>{255, 0, 0}));
            // The first pixel of the last of 21 rows: 20 rows of 33 pixels at 3 bytes each start
            // it at byte 1980. Finding red first and blue here shows that the rows were not left
            // upside down.
            const size_t last = (20u * 33u) * 3u;
            EXPECT_EQ((std::vector<uint8_t>{px[last], px[last + 1], px[last + 2]}), (std::vector<uint8_t>{0, 0, 255}));
        } else if (c.picture == "p.png") {
            EXPECT_LT(px[0], 10);
            // With one byte per pixel, 29 * 40 = 1160 is the first pixel of the last row, the
            // white end of the gradient.
            EXPECT_GT(px[29 * 40], 245);
        } else {
            // JPEG is lossy, so pure green may come back a few steps off.
            EXPECT_NEAR(px[1], 255, 3);
            EXPECT_NEAR(px[0], 0, 3);
        }
    }
    // A picture that is none, and a hostile UID: nothing is written.
    TdcmImageClass img;
    write(path("bad.png"), "not a picture");
    EXPECT_FALSE(img.ConvertBitmapToDicom(path("bad.png"), path("bad.dcm"), study, "", "1", "", "1", ""));
    // The PNG made in the loop is still there and converts with a good UID, so the refusal comes
    // from the letter and slashes in the series UID.
    EXPECT_FALSE(img.ConvertBitmapToDicom(path("p.png"), path("bad.dcm"), study, "1.2.x/../3", "1", "", "1", ""));
    EXPECT_FALSE(fs::exists(path("bad.dcm")));
}

// Compressing and decompressing onto a full disc, and into a read-only folder, over a file
// already there: that file stays byte for byte and nothing is left beside it; with room again
// it is replaced.
TEST_F(Binding, TheCodecOntoAFullOrReadOnlyDiscKeepsTheFileThere) {
    TdcmImageClass img;
    ASSERT_NE(img.EncodeFile, nullptr);
    const std::string ct = (varkon::testing::pydicomTestFiles() / "CT_small.dcm").string();
    std::string msg;
    // The compressed input is made in the temporary folder, outside the small disc, so it stays
    // readable while that disc is full or read-only.
    ASSERT_TRUE(img.CompressFile(ct, path("ct_jls.dcm"), 0, 100, msg)) << msg;
    varkon::testing::FullDisc disc(dir / "disc", "size=256k");
    if (!disc.ok()) GTEST_SKIP() << disc.why();
    const std::string dest = (disc.path() / "earlier.dcm").string();
    const std::string earlier = "an earlier object";
    std::ofstream(dest, std::ios::binary) << earlier;
    auto namesThere = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(disc.path()))
            if (e.path().filename() != ".filler") names.insert(e.path().filename().string());
        return names;
    };
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full" : "read-only");
        if (full) disc.Fill();
        else ASSERT_TRUE(disc.ReadOnly(true));
        // The codec's own write and the fallback copy of the source both have to fail here, and
        // neither may touch the earlier file.
        EXPECT_FALSE(img.CompressFile(ct, dest, 0, 100, msg));
        EXPECT_FALSE(img.DecompressFile(path("ct_jls.dcm"), dest, 1, msg));
        // The disc is made usable again before the checks, so each round starts from the same
        // state.
        if (full) disc.Free();
        else ASSERT_TRUE(disc.ReadOnly(false));
        EXPECT_EQ(readAll(dest), earlier);
        EXPECT_EQ(namesThere(), std::set<std::string>{"earlier.dcm"});
    }
    ASSERT_TRUE(img.DecompressFile(path("ct_jls.dcm"), dest, 1, msg)) << msg;
    EXPECT_EQ(zfix::DataSet(dest).pixels(), zfix::DataSet(ct).pixels());
}
