// Basic grayscale print: the picture conversions and data sets, a whole print to DCMTK's print
// server (whose stored objects are read back with dcmdump), and the failure paths against a
// small fake printer.
#include <gtest/gtest.h>

#include <QImage>


#include <cstring>
#include <map>
#include <thread>

#include "platform/testing/dcmprscp_peer.h"
#include "platform/testing/dcmtk_peer.h"
#include "zondra/files/elements.h"
#include "zondra/files/netlog.h"
#include "zondra/services/print.h"
#include "zondra/tests/server/fake_printer.h"
#include "zondra/tests/server/server_testutil.h"
#include "zondra/tests/server/test_dataset.h"

using namespace varkon::zondra;
using namespace varkon::zondra::testing;
using varkon::testing::TempDir;
using varkon::testing::freePort;

namespace {

// Gives the raw bytes with their padding, so callers compare against "1 " and not "1". A missing
// tag and an empty value both give an empty string; a test that must tell them apart uses FindTag.
// Undefined length is a marker and not a byte count, so such an element must not be copied.
std::string valueOf(TList* l, uint16_t g, uint16_t e) {
    DataElement* d = FindTag(l, g, e);
    if (!d || !d->Value || d->Length == kUndefinedLength) return {};
    return std::string(reinterpret_cast<char*>(d->Value), d->Length);
}

// Owns a bare element list for one scope. The elements are cleared while the list still exists,
// then the list is freed. Pointers from FindTag must not be used after that; valueOf returns a
// copy.
struct List {
    TList* l = TList_New();
    ~List() {
        ClearTags(l);
        TList_Free(l);
    }
};

// The last field is left empty to show that an attribute without a value is not sent.
FilmSessioncfg session() { return {"1", "HIGH", "BLUE FILM", ""}; }
// The last two fields are the smallest and the largest density, both empty here; tests that need
// them fill them in.
FilmBoxcfg filmBox() { return {"STANDARD\\1,1", "PORTRAIT", "14INX17IN", "REPLICATE", "", "", "", ""}; }

// The network log of one test, in a file of its own.
struct Log {
    TempDir dir{"zplog"};
    explicit Log(int level) { SetLog((dir / "net.log").string(), level); }
    // The log target is shared by the whole process, so it is moved to another file before the
    // test ends. This body runs before the dir member is destroyed, so the folder still exists at
    // this point.
    ~Log() { SetLog((dir / "closed.log").string(), 0); }
    std::string text() const { return readAll(dir / "net.log"); }
};

}  // namespace

TEST(ZondraPrintData, AttributesFollowThePrintRule) {
    List ds;
    FilmSessioncfg s = session();
    BuildFilmSessionDataSet(ds.l, &s);
    EXPECT_EQ(valueOf(ds.l, 0x2000, 0x0030), "BLUE FILM ");  // nine characters: one blank more
    // Values must have an even length, so the single digit gets a blank too.
    EXPECT_EQ(valueOf(ds.l, 0x2000, 0x0010), "1 ");
    EXPECT_EQ(FindTag(ds.l, 0x2000, 0x0040), nullptr);  // empty: not sent
    ASSERT_NE(FindTag(ds.l, 0x2000, 0x0020), nullptr);
    EXPECT_EQ(std::string(FindTag(ds.l, 0x2000, 0x0020)->VR, 2), "CS");
    EXPECT_EQ(std::string(FindTag(ds.l, 0x2000, 0x0010)->VR, 2), "IS");

    List box;
    FilmBoxcfg b = filmBox();
    b.MaxDensity = "320";
    BuildFilmBoxDataSet(box.l, &b, "1.2.3.4.5");
    std::vector<std::pair<uint16_t, uint16_t>> order;
    // The film session reference is not nested: the sequence, its item start, the two UIDs, the
    // item end and the sequence end are entries of the same list. Their order is the order of
    // sending, so it is checked as a whole.
    for (int i = 0; i < TList_Count(box.l); ++i) {
        auto* e = static_cast<DataElement*>(TList_Get(box.l, i));
        order.emplace_back(e->Group, e->Element);
    }
    std::vector<std::pair<uint16_t, uint16_t>> want = {
        {0x2010, 0x0010}, {0x2010, 0x0040}, {0x2010, 0x0050}, {0x2010, 0x0060}, {0x2010, 0x0130},
        {0x2010, 0x0150}, {0x2010, 0x0500}, {0xFFFE, 0xE000}, {0x0008, 0x1150}, {0x0008, 0x1155},
        {0xFFFE, 0xE00D}, {0xFFFE, 0xE0DD}};
    EXPECT_EQ(order, want);
    // densities are numbers (US): as text a printer would read "320" as 0x3233
    EXPECT_EQ(std::string(FindTag(box.l, 0x2010, 0x0130)->VR, 2), "US");
    EXPECT_EQ(TagUInt16(box.l, 0x2010, 0x0130), 320);
    // Not a number, negative, above 65535, and blank: in each case the attribute is left out. Cut
    // to 16 bits, 70000 would otherwise reach the printer as 4464.
    for (const char* bad : {"x", "-1", "70000", " "}) {
        // A new list for each value, so that nothing from an earlier pass can be found.
        List other;
        b.MaxDensity = bad;
        BuildFilmBoxDataSet(other.l, &b, "1.2");
        EXPECT_EQ(FindTag(other.l, 0x2010, 0x0130), nullptr) << bad;
    }
    // This attribute is sent with length zero, while the empty smallest density, 2010,0120, does
    // not appear in the order above at all.
    EXPECT_EQ(FindTag(box.l, 0x2010, 0x0150)->Length, 0u);
    EXPECT_EQ(FindTag(box.l, 0x2010, 0x0500)->Length, kUndefinedLength);
    // UIDs are padded with a zero byte and not a blank: nine characters and one NUL. The count 10
    // is needed because the string would otherwise end before the NUL.
    EXPECT_EQ(valueOf(box.l, 0x0008, 0x1155), std::string("1.2.3.4.5\0", 10));
}

TEST(ZondraPrintData, PictureToGrayAndImageItem) {
    QImage rgb(3, 3, QImage::Format_RGB888);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) rgb.setPixel(x, y, qRgb(30 * x, 60 * y, 9));
    GrayPicture g = BitmapToGray(rgb);
    // QImage pads each row to a multiple of four bytes, so a row of three RGB pixels takes 12
    // bytes and not 9. Nine grey values show that no padding was taken for pixels.
    ASSERT_EQ(g.Pixels.size(), 9u);
    // Grey is the plain mean of the three colours with the fraction dropped, here 129 / 3 = 43.
    EXPECT_EQ(g.Pixels[1 * 3 + 2], (60 + 60 + 9) / 3);  // x 2, y 1

    QImage pal(2, 1, QImage::Format_Indexed8);
    // The table colours must be averaged, not the indexes: entry 1 gives 61 / 3 = 20 and entry 0
    // gives 255 / 3 = 85. The pixels use the entries in reverse order, so mixing up the two shows.
    pal.setColorTable({qRgb(255, 0, 0), qRgb(10, 20, 31)});
    pal.setPixel(0, 0, 1);
    pal.setPixel(1, 0, 0);
    GrayPicture p = BitmapToGray(pal);
    EXPECT_EQ(p.Pixels, (std::vector<uint8_t>{20, 85}));

    List item;
    BuildGrayImageItem(item.l, g);
    DataElement* px = FindTag(item.l, 0x7FE0, 0x0010);
    ASSERT_NE(px, nullptr);
    // The padding byte counts in the element's length but belongs to no pixel.
    EXPECT_EQ(px->Length, 10u);  // nine grey bytes and one zero
    EXPECT_EQ(px->Value[9], 0);
    EXPECT_EQ(std::string(px->VR, 2), "OB");
    EXPECT_EQ(TagUInt16(item.l, 0x0028, 0x0010), 3);
    EXPECT_EQ(TagUInt16(item.l, 0x0028, 0x0011), 3);
    EXPECT_EQ(valueOf(item.l, 0x0028, 0x0004), "MONOCHROME2 ");
    EXPECT_EQ(valueOf(item.l, 0x2020, 0x0020), "NORMAL");
    EXPECT_EQ(TagUInt16(item.l, 0x2020, 0x0010), 1);
    // The high bit is counted from zero, so it is 7 for 8-bit samples.
    EXPECT_EQ(TagUInt16(item.l, 0x0028, 0x0102), 7);
}

TEST(ZondraPrintData, DicomWindowing) {
    struct Case {
        const char* name;
        uint16_t bits;
        // Sixteen-bit samples are given low byte first: 10, 0, 30, 0 are the two values 10 and 30.
        std::vector<uint8_t> pixels;  // 2 x 1 picture
        // A null pointer leaves the attribute out of the data set, which is a different case from
        // an empty text.
        const char *center, *width, *intercept, *slope;
        // With centre 0 and width 100 the window runs from -50 to 50, and 10 and 30 become 152 and
        // 203. The case without slope expects the same greys: had its intercept of -1000 been
        // applied, both pixels would lie below the window and be black.
        std::vector<uint8_t> grey;
    } cases[] = {
        // 8 bits: centre 127 and width 255 whatever the file says: bytes pass unchanged
        {"8-bit", 8, {0, 200}, "40", "80", nullptr, nullptr, {0, 200}},
        // 16 bits without window: centre 0, width 100
        {"16 no window", 16, {10, 0, 30, 0}, nullptr, nullptr, nullptr, nullptr, {152, 203}},
        // without slope the values are not rescaled
        {"16 no slope", 16, {10, 0, 30, 0}, "0", "100", "-1000", nullptr, {152, 203}},
        // 0xFC18 with slope 1 is -1000: black; 20000 far above the window: white
        {"signed", 16, {0x18, 0xFC, 0x20, 0x4E}, "0", "100", "0", "1", {0, 255}},
        // a fraction and a second value are dropped from the window texts
        {"fraction", 16, {100, 0, 0, 0}, "50.7\\20", "100.9\\7", nullptr, nullptr, {254, 0}},
        // rescale then window: 2 * 100 - 100 = 100, centre 100: mid grey
        {"rescale", 16, {100, 0, 50, 0}, "100", "200", "-100", "2", {127, 0}},
    };
    for (const auto& c : cases) {
        DataSet ds;
        ds.text(0x0028, 0x0004, "CS", "MONOCHROME2");
        ds.us(0x0028, 0x0010, 1);
        ds.us(0x0028, 0x0011, 2);
        ds.us(0x0028, 0x0100, c.bits);
        if (c.center) ds.text(0x0028, 0x1050, "DS", c.center);
        if (c.width) ds.text(0x0028, 0x1051, "DS", c.width);
        if (c.intercept) ds.text(0x0028, 0x1052, "DS", c.intercept);
        if (c.slope) ds.text(0x0028, 0x1053, "DS", c.slope);
        // The string is built from iterators because the pixel bytes contain zeros.
        ds.set(0x7FE0, 0x0010, "OW", std::string(c.pixels.begin(), c.pixels.end()));
        GrayPicture g;
        ASSERT_TRUE(DataSetToPrintBitmap(ds.list(), g)) << c.name;
        EXPECT_EQ(g.Width, 2);
        EXPECT_EQ(g.Height, 1);
        EXPECT_EQ(g.Pixels, c.grey) << c.name;
    }
}

TEST(ZondraPrintData, DicomThatCannotBePrinted) {
    // too few pixel bytes for one frame, no pixel data, no size: refused, nothing read beyond
    for (int variant = 0; variant < 3; ++variant) {
        DataSet ds;
        // A frame of 4 by 4 pixels at 16 bits needs 32 bytes. Variant 0 supplies 30, variant 1 has
        // no pixel element, and variant 2 has enough bytes but zero rows.
        ds.us(0x0028, 0x0010, variant == 2 ? 0 : 4);
        ds.us(0x0028, 0x0011, 4);
        ds.us(0x0028, 0x0100, 16);
        if (variant != 1) ds.set(0x7FE0, 0x0010, "OW", std::string(variant == 0 ? 30 : 32, '\x01'));
        GrayPicture g;
        EXPECT_FALSE(DataSetToPrintBitmap(ds.list(), g)) << variant;
    }
    // 12 bits allocated: the frame is 4 * 4 * 12 / 8 = 24 bytes; nothing beyond it is read
    DataSet ds;
    ds.us(0x0028, 0x0010, 4);
    ds.us(0x0028, 0x0011, 4);
    ds.us(0x0028, 0x0100, 12);
    ds.set(0x7FE0, 0x0010, "OW", std::string(24, '\x00'));
    GrayPicture g;
    EXPECT_TRUE(DataSetToPrintBitmap(ds.list(), g));
    // One grey value for each pixel, whatever the number of bits allocated.
    EXPECT_EQ(g.Pixels.size(), 16u);
}

TEST(ZondraPrintData, PictureKindByExtension) {
    TempDir t("zpext");
    // Level 0 is enough here, as errors are written at that level too.
    Log log(0);
    QImage img(4, 2, QImage::Format_RGB32);
    img.fill(qRgb(90, 90, 90));
    ASSERT_TRUE(img.save((t / "pic.bmp").c_str(), "BMP"));
    ASSERT_TRUE(img.save((t / "pic.jpg").c_str(), "JPG"));
    // The same bytes under another name, so only the extension can make the difference.
    fs::copy_file(t / "pic.jpg", t / "pic.jpeg");
    GrayPicture g;
    EXPECT_TRUE(ReadPrintPicture((t / "pic.bmp").string(), g));
    EXPECT_EQ(g.Width, 4);
    // Equal red, green and blue give the same grey, and a bitmap keeps it exactly. For the JPEG
    // only the size is checked, because its compression may change pixel values.
    EXPECT_EQ(g.Pixels[0], 90);
    EXPECT_TRUE(ReadPrintPicture((t / "pic.jpg").string(), g));
    EXPECT_EQ(g.Height, 2);
    // ".jpeg" is not ".jpg": it is taken as DICOM and fails as such
    EXPECT_FALSE(ReadPrintPicture((t / "pic.jpeg").string(), g));
    EXPECT_NE(log.text().find("ERROR: opening DICOM File"), std::string::npos);
    // ".Bmp" is neither spelling of the bitmap extension
    fs::copy_file(t / "pic.bmp", t / "pic.Bmp");
    EXPECT_FALSE(ReadPrintPicture((t / "pic.Bmp").string(), g));
    // A name with no known picture extension takes the DICOM path, and a real DICOM file succeeds
    // there.
    EXPECT_TRUE(ReadPrintPicture(pydicomFile("MR_small.dcm"), g));
    EXPECT_EQ(g.Width, 64);
}

TEST(ZondraPrintData, ImageBoxUidsFromTheFilmBoxAnswer) {
    auto le16 = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    auto le32 = [](uint32_t v) {
        return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    };
    // One element in implicit VR little endian: group, element, a 32-bit length, then the value,
    // with no VR in between.
    auto el = [&](uint16_t g, uint16_t e, const std::string& v) { return le16(g) + le16(e) + le32(uint32_t(v.size())) + v; };
    // The UID has 21 characters and a padding NUL makes 22. The result below must come back
    // without the NUL.
    const std::string cls = std::string("1.2.840.10008.5.1.1.4\0", 22);
    const std::string inst = "1.2.3.44";
    // A printer may put a group length element in front of the two UIDs; it has to be stepped
    // over.
    for (bool groupLength : {false, true}) {
        std::string content = (groupLength ? el(0x0008, 0x0000, le32(60)) : "") + el(0x0008, 0x1150, cls) + el(0x0008, 0x1155, inst);
        // The sequence value is a single item: its tag, its length, then the elements.
        std::string value = le16(0xFFFE) + le16(0xE000) + le32(uint32_t(content.size())) + content;
        DataSet packed;
        packed.set(0x2010, 0x0510, "SQ", value);
        PrintState st;
        EXPECT_TRUE(TakeImageBoxUids(packed.list(), st));
        EXPECT_EQ(st.ImageBoxClassUID, "1.2.840.10008.5.1.1.4");
        EXPECT_EQ(st.ImageBoxInstanceUID, "1.2.3.44");
    }
    // a sequence value that ends early gives what it holds and reads nothing beyond
    DataSet cut;
    // The item claims 255 bytes and the class UID element 240, yet the value stops after the two
    // 8-byte headers. Both lengths must be checked against the bytes that are really there.
    cut.set(0x2010, 0x0510, "SQ", std::string("\xFE\xFF\x00\xE0\xFF\x00\x00\x00\x08\x00\x50\x11\xF0\x00\x00\x00", 16));
    PrintState st;
    EXPECT_TRUE(TakeImageBoxUids(cut.list(), st));
    EXPECT_EQ(st.ImageBoxClassUID, "");
    // flat form; and a UID longer than 64 characters is refused, not copied
    DataSet flat;
    flat.text(0x0008, 0x1150, "UI", "1.2.840.10008.5.1.1.4");
    // In the flat form the UIDs are direct entries of the list, as for a sequence sent as separate
    // elements.
    flat.text(0x0008, 0x1155, "UI", std::string(80, '7'));
    EXPECT_FALSE(TakeImageBoxUids(flat.list(), st));
    EXPECT_EQ(st.ImageBoxInstanceUID, "");
    // Sets the same tag again at exactly 64 characters, the longest length accepted.
    flat.text(0x0008, 0x1155, "UI", std::string(64, '7'));
    EXPECT_TRUE(TakeImageBoxUids(flat.list(), st));
    EXPECT_EQ(st.ImageBoxInstanceUID, std::string(64, '7'));
}

// ---- against the fake printer -----------------------------------------------------------------

namespace {

// Runs one whole print in its constructor and keeps the outcome for the checks. The printer is the
// first member, so it exists and has its port before PrintSCU connects.
struct FakePrint {
    FakePrinter printer;
    TempDir dir{"zfprt"};
    bool result = false;
    std::vector<FakePrinter::Request> requests;
    explicit FakePrint(FakePrinter::Options o, const std::string& picture = {}) : printer(std::move(o)) {
        std::string pic = picture;
        if (pic.empty()) {
            // Width and height differ, so a mix-up of rows and columns is seen: the printer must
            // get 3 rows and 5 columns.
            QImage img(5, 3, QImage::Format_RGB32);
            img.fill(qRgb(100, 150, 200));
            pic = (dir / "film.bmp").string();
            img.save(pic.c_str(), "BMP");
        }
        FilmSessioncfg s = session();
        FilmBoxcfg b = filmBox();
        result = PrintSCU(pic.c_str(), "127.0.0.1", std::to_string(printer.port()).c_str(), "ZPRINT", "FAKEPRT", &s, &b) != 0;
        // Waits for the association to end, so the list also holds the last request of the print.
        requests = printer.requests();
    }
    std::vector<uint16_t> commands() const {
        std::vector<uint16_t> c;
        for (auto& r : requests) c.push_back(r.commandField);
        return c;
    }
};

// The DICOM command fields of a full print: N-GET for the printer status, N-CREATE for the film
// session and again for the film box, N-SET for the image box, N-ACTION to print and N-DELETE for
// the film box. The tests index the requests by this order.
const std::vector<uint16_t> kAllSteps = {0x0110, 0x0140, 0x0140, 0x0120, 0x0130, 0x0150};

}  // namespace

TEST(ZondraPrintFake, WholePrintAndWhatThePrinterGets) {
    // Level 1 is needed for the step lines that end in OK; level 0 leaves them out.
    Log log(1);
    FakePrint p({});
    EXPECT_TRUE(p.result);
    // Stops on failure, since the checks below reach up to the sixth request.
    ASSERT_EQ(p.commands(), kAllSteps);
    EXPECT_EQ(p.requests[0].sopClass, "1.2.840.10008.5.1.1.16");
    EXPECT_EQ(p.requests[0].sopInstance, "1.2.840.10008.5.1.1.17");
    EXPECT_EQ(p.requests[1].sopClass, "1.2.840.10008.5.1.1.1");
    EXPECT_NE(p.requests[1].dump.find("BLUE FILM"), std::string::npos) << p.requests[1].dump;
    EXPECT_EQ(p.requests[1].dump.find("FilmDestination"), std::string::npos);
    EXPECT_EQ(p.requests[2].sopClass, "1.2.840.10008.5.1.1.2");
    // the film box refers to the film session the printer made
    EXPECT_NE(p.requests[2].dump.find("1.2.826.0.1.3680043.2.1.3.1"), std::string::npos) << p.requests[2].dump;
    EXPECT_EQ(p.requests[3].sopClass, "1.2.840.10008.5.1.1.4");
    // The default UID from the fake printer's options: the client must address the image box the
    // printer named and not make up a UID.
    EXPECT_EQ(p.requests[3].sopInstance, "1.2.826.0.1.3680043.2.1.7.1");
    EXPECT_NE(p.requests[3].dump.find("(0028,0010) US 3"), std::string::npos) << p.requests[3].dump;
    EXPECT_NE(p.requests[3].dump.find("(0028,0011) US 5"), std::string::npos);
    // Print and delete both go to the film box instance that the printer gave out, not to the film
    // session.
    EXPECT_EQ(p.requests[4].sopInstance, "1.2.826.0.1.3680043.2.1.5.1");
    EXPECT_EQ(p.requests[5].sopInstance, "1.2.826.0.1.3680043.2.1.5.1");
    const std::string text = log.text();
    for (const char* line : {"Create Film Session: OK!", "Create Film Box: OK!", "Width: 5, Height: 3", "Set Image Box: OK!",
                             "FilmBox Action: OK!", "FilmBox Delete: OK!"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(ZondraPrintFake, FailedStatusQueryDoesNotStopThePrint) {
    Log log(0);
    FakePrinter::Options o;
    // The status query is for information only, so all six requests still follow and the print
    // counts as done.
    o.nGetStatus = 0x0110;  // processing failure
    FakePrint p(o);
    EXPECT_TRUE(p.result);
    EXPECT_EQ(p.commands(), kAllSteps);
    EXPECT_NE(log.text().find("Unable to Get Status"), std::string::npos);
}

TEST(ZondraPrintFake, WarningStatusFailsItsStep) {
    struct Case {
        const char* name;
        FakePrinter::Options opt;
        size_t requestsSeen;
        const char* line;
    };
    std::vector<Case> cases;
    FakePrinter::Options o;
    // Statuses that begin with 0xB are warnings in DICOM. This client treats one like a failure
    // and sends nothing further, so a warning on the film session leaves two requests: the status
    // query and that create.
    o.filmSessionStatus = 0xB600;
    cases.push_back({"session", o, 2, "Create Film Session: Failed!"});
    // Resets the options so that each case has exactly one status that is not success.
    o = {};
    o.filmBoxStatus = 0xB600;
    cases.push_back({"film box", o, 3, "Create Film Box: Failed!"});
    o = {};
    o.imageBoxStatus = 0xB605;
    cases.push_back({"image box", o, 4, "Set Image Box: Failed!"});
    o = {};
    o.actionStatus = 0xB603;
    cases.push_back({"action", o, 5, "Film Box Action: Failed!"});
    o = {};
    // The delete is the last step, so all six requests arrive, but the print as a whole must still
    // report failure.
    o.deleteStatus = 0xC000;
    cases.push_back({"delete", o, 6, "FilmBox Delete: Failed!"});
    for (const auto& c : cases) {
        Log log(0);
        FakePrint p(c.opt);
        EXPECT_FALSE(p.result) << c.name;
        EXPECT_EQ(p.requests.size(), c.requestsSeen) << c.name;
        EXPECT_NE(log.text().find(c.line), std::string::npos) << c.name << "\n" << log.text();
        EXPECT_EQ(log.text().find(": OK!"), std::string::npos) << "level 0 writes no step lines";
    }
}

TEST(ZondraPrintFake, ImageBoxSequenceOfUndefinedLength) {
    FakePrinter::Options o;
    o.imageBoxUndefinedLength = true;
    FakePrint p(o);
    EXPECT_TRUE(p.result);
    ASSERT_EQ(p.commands(), kAllSteps);
    // The UID must be found in this form of the answer too; otherwise the N-SET would go to the
    // wrong instance.
    EXPECT_EQ(p.requests[3].sopInstance, "1.2.826.0.1.3680043.2.1.7.1");
}

TEST(ZondraPrintFake, OverlongImageBoxUidIsRefused) {
    for (bool undefinedLength : {false, true}) {
        Log log(0);
        FakePrinter::Options o;
        // 6 + 120 = 126 characters, well above the limit of 64. The printer's status is still
        // success, so only the check of the UID can fail this step.
        o.imageBoxUid = "1.2.3." + std::string(120, '4');
        o.imageBoxUndefinedLength = undefinedLength;
        FakePrint p(o);
        EXPECT_FALSE(p.result);
        EXPECT_EQ(p.requests.size(), 3u);  // no image box set with a cut UID
        EXPECT_NE(log.text().find("Create Film Box: Failed!"), std::string::npos) << log.text();
    }
}

TEST(ZondraPrintFake, UnreadablePictureRequestsNoAssociation) {
    Log log(0);
    TempDir t("zfbad");
    std::ofstream(t / "film.dcm") << "not DICOM";
    // Nothing listens on this port, so any attempt to connect would leave "Connection Failed!" in
    // the log.
    uint16_t port = freePort();
    FilmSessioncfg s = session();
    FilmBoxcfg b = filmBox();
    EXPECT_EQ(PrintSCU((t / "film.dcm").c_str(), "127.0.0.1", std::to_string(port).c_str(), "", "P", &s, &b), 0);
    EXPECT_NE(log.text().find("ERROR: opening DICOM File"), std::string::npos);
    // Has to stand before the second print, which writes that very line to the same log and so
    // shows that the port does refuse.
    EXPECT_EQ(log.text().find("Connection Failed!"), std::string::npos);
    // a printer nobody runs: the association fails
    EXPECT_EQ(PrintSCU(pydicomFile("MR_small.dcm").c_str(), "127.0.0.1", std::to_string(port).c_str(), "", "P", &s, &b), 0);
    EXPECT_NE(log.text().find("Connection Failed!"), std::string::npos);
}

// ---- against DCMTK's print server ---------------------------------------------------------------

namespace {

// dcmdump of every object the print server stored, by SOP class.
std::map<std::string, std::string> storedObjects(const fs::path& db) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(db)) {
        // index.dat is the server's own index and not a DICOM object.
        if (!e.is_regular_file() || e.path().filename() == "index.dat") continue;
        auto d = run({"dcmdump", "-q", "+L", "+P", "0008,0016", e.path().string()});
        // Long values are printed in full but very long ones, such as pixel data, are not loaded;
        // the pixels are read separately below.
        auto full = run({"dcmdump", "-q", "-M", "+L", e.path().string()});
        out[d.out] += full.out;
    }
    return out;
}

// The hardcopy image's pixel bytes, read back with Zondra's file reader.
std::string hardcopyPixels(const fs::path& db) {
    for (auto& e : fs::recursive_directory_iterator(db)) {
        if (!e.is_regular_file() || e.path().filename() == "index.dat") continue;
        FileLists l(e.path());
        if (l.ok && l.get(0x0008, 0x0016) == "1.2.840.10008.5.1.1.29") {
            DataElement* px = FindTag(l.data, 0x7FE0, 0x0010);
            // Built with the element's length because pixel bytes may be zero; a padding byte at
            // the end is included.
            if (px && px->Value) return std::string(reinterpret_cast<char*>(px->Value), px->Length);
        }
    }
    return {};
}

}  // namespace

TEST(ZondraPrintDcmprscp, DicomImageAndBitmapArePrinted) {
    varkon::testing::DcmPrintPeer srv;
    ASSERT_TRUE(srv.running()) << srv.output();
    TempDir t("zpsrc");
    QImage bmp(6, 4, QImage::Format_RGB32);
    // The red and green ramps run across and down, so a flipped or shifted picture gives other
    // bytes.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) bmp.setPixel(x, y, qRgb(40 * x, 40 * y, 10));
    ASSERT_TRUE(bmp.save((t / "page.bmp").c_str(), "BMP"));
    FilmSessioncfg s = session();
    // Unlike filmBox(), this one sets both densities, 20 and 320, which must arrive as US numbers.
    FilmBoxcfg b = {"STANDARD\\1,1", "LANDSCAPE", "14INX17IN", "CUBIC", "", "", "20", "320"};
    for (const std::string& pic : {pydicomFile("MR_small.dcm"), (t / "page.bmp").string()}) {
        SCOPED_TRACE(pic);
        // One server takes both prints, so the objects of the first are removed before the second;
        // otherwise old dumps could satisfy the checks. The server's index file stays.
        for (auto& e : fs::directory_iterator(srv.database()))
            if (e.path().filename() != "index.dat") fs::remove_all(e.path());
        Log log(1);
        ASSERT_EQ(PrintSCU(pic.c_str(), "127.0.0.1", std::to_string(srv.port()).c_str(), "ZPRINT", "PRINTSCP", &s, &b), 1)
            << log.text() << srv.output();
        auto objects = storedObjects(srv.database());
        std::string all;
        for (auto& [cls, dump] : objects) all += dump;
        // the stored print: film session and film box as we sent them
        // The film session is kept in no stored object: its attributes are read from the
        // server's dump of the requests it received.
        const std::string received = srv.output();
        EXPECT_NE(received.find("(2000,0030) CS [BLUE FILM]"), std::string::npos) << received;
        EXPECT_NE(received.find("(2000,0010) IS [1]"), std::string::npos);
        EXPECT_NE(received.find("(2000,0020) CS [HIGH]"), std::string::npos);
        EXPECT_NE(all.find("(2010,0010) ST [STANDARD\\1,1]"), std::string::npos);
        EXPECT_NE(all.find("(2010,0040) CS [LANDSCAPE]"), std::string::npos);
        EXPECT_NE(all.find("(2010,0050) CS [14INX17IN]"), std::string::npos);
        EXPECT_NE(all.find("(2010,0060) CS [CUBIC]"), std::string::npos);
        EXPECT_NE(all.find("(2010,0120) US 20"), std::string::npos);
        EXPECT_NE(all.find("(2010,0130) US 320"), std::string::npos);
        EXPECT_NE(all.find("(2020,0020) CS [NORMAL]"), std::string::npos);
        // The blank after the 1 is part of the search, so 10 or 12 would not match.
        EXPECT_NE(all.find("(2020,0010) US 1 "), std::string::npos);
        // the hardcopy image carries our grey picture
        GrayPicture want;
        // The expected picture comes from the client's own reader, so this compares what was sent
        // with what was stored. The conversion itself is checked by the data tests above.
        ASSERT_TRUE(ReadPrintPicture(pic, want));
        std::string pixels = hardcopyPixels(srv.database());
        // Cut to the picture's size, because an odd number of pixels is followed by a padding
        // byte.
        EXPECT_EQ(pixels.substr(0, want.Pixels.size()), std::string(want.Pixels.begin(), want.Pixels.end()));
        EXPECT_NE(all.find("(0028,0010) US " + std::to_string(want.Height)), std::string::npos);
        EXPECT_NE(all.find("(0028,0011) US " + std::to_string(want.Width)), std::string::npos);
    }
}
