/*
 * Drives the page builder over one small disc and checks the files it leaves behind. Disc::write
 * makes the whole walk, from the index down to the images and back up through the saves, so the
 * tests that use it differ just in the patient name and study date they pass in. The saved pages
 * are read back as raw bytes and compared as text, and most tests also hand them to xmllint, which
 * must be installed. The last two tests start from an index page that is already on the disc and
 * check that a new builder goes on with it.
 */
#include "core/discpages/html_pages.h"

#include "platform/process.h"
#include "platform/testing/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace varkon::core;
using varkon::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the CR LF line ends that the expected texts spell out. A file that cannot be
// opened reads as an empty string, so a check that some text is absent means something only beside
// a check that the page exists, such as wellFormed.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// xmllint parses the page as XML (no network: the document type is not fetched).
bool wellFormed(const fs::path& p, std::string* why) {
    // The verdict is the exit code alone; both output streams go to the caller so that a failing
    // expectation can print what xmllint objected to.
    auto r = varkon::platform::runProcess({"xmllint", "--noout", "--nonet", p.string()}, std::chrono::seconds(20));
    if (why) *why = r.err + r.out;
    return r.exitCode == 0;
}

// The temporary root stands for the disc. Page names are handed over with the extension "htm",
// while the tests open "HTM", because the saves write upper-case names.
struct Disc {
    TempDir dir;
    fs::path root() const { return dir.path(); }

    // One patient, one study of CT, CT and SR images in two series, as the disc creation walks it.
    void write(THtmlPageClass& pages, const std::string& name, const std::string& date) {
        // The series pages are saved into IHE_PDI/S1, so that folder has to exist before the first
        // save.
        fs::create_directories(root() / "IHE_PDI" / "S1" / "SER1");
        fs::create_directories(root() / "IHE_PDI" / "S1" / "SER2");
        pages.BannerFile = "BANNER.JPG";
        pages.ViewerLink = "viewer.exe";
        pages.InstitutionText = "Clinic <North> & Partners";
        pages.BeginIndexPage((root() / "index.htm").string());
        pages.AddPatientSection(name, "19700101");
        // With a date the entry text is " from 20240131", leading blank included; without one it
        // stays empty, which lets a test see the entry with no date at all.
        pages.AddStudyEntry(date.empty() ? date : " from " + date, "IHE_PDI/S1.htm");
        // The study text is left empty here, yet the series page shows " from 20240131" after
        // "Study: ", so that text comes from the AddStudyEntry call before it.
        pages.BeginStudyPage((root() / "IHE_PDI" / "S1.htm").string(), "");
        pages.BeginSeriesPage((root() / "IHE_PDI" / "S1" / "SER1.htm").string());
        // The second "CT" further down must not lengthen the list of modalities: the index is
        // expected to show CT once.
        pages.SetEntryText("CT");
        pages.AddSeriesEntry("1", "S1/SER1.htm", false, 150, 150, "S1/SER1/I1.JPG");
        pages.AddImageEntry("SER1/I1.JPG", 300, false, 300);
        pages.SetEntryText("CT");
        pages.AddImageEntry("SER1/I2.JPG", 300, false, 300);
        // Each series page is saved before the next one begins, and the study and index pages
        // follow once their contents are complete.
        EXPECT_TRUE(pages.SaveSeriesPage());
        pages.BeginSeriesPage((root() / "IHE_PDI" / "S1" / "SER2.htm").string());
        pages.SetEntryText("SR");
        pages.AddSeriesEntry("2", "S1/SER2.htm", false, 200, 200, "S1/SER2/I1.HTM");
        // A report gets a text link in place of a picture. Its number is 1 although it is the
        // third object of the disc, since the numbering starts again with the series.
        pages.AddImageEntry("SER2/I1.HTM", 200, true, 200);
        pages.SetEntryText("MR");  // not in the list yet: added
        pages.SetEntryText("R");   // inside "SR": a substring, so not added again
        EXPECT_TRUE(pages.SaveSeriesPage());
        EXPECT_TRUE(pages.SaveStudyPage());
        EXPECT_TRUE(pages.SaveIndexPage());
        // The manifest has no begin call, so its file name must be given at the save.
        EXPECT_TRUE(pages.SaveObjectsPage((root() / "IHE_PDI" / "objects.htm").string()));
    }
};

}  // namespace

TEST(DiscPages, FixtureStudyPages) {
    Disc disc;
    THtmlPageClass pages;
    disc.write(pages, "DOE^JOHN", "20240131");

    const std::string series2 = slurp(disc.root() / "IHE_PDI" / "S1" / "SER2.HTM");
    // The whole page is compared, so any change of markup, blanks or line ends shows up here. The
    // banner is reached with "../" because this page lies in S1, one folder below the banner.
    EXPECT_EQ(series2,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
              "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
              "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">\r\n"
              "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" />\r\n<title>Study Page</title>\r\n</head>\r\n<body>\r\n"
              "<p><img src=\"../BANNER.JPG\" border=\"0\" width=\"1024\" height=\"141\" alt=\"Banner Image\" /></p>\r\n"
              "<p><b><font size=\"3\">Patient CD</font></b></p>\r\n"
              "<p><b><font color=\"#000000\" size=\"6\">DOE^JOHN\r\n"
              "19700101</font><font color=\"#0000FF\">\r\n"
              "</font></b></p>\r\n"
              "<p><b>Study:  from 20240131\r\n"
              "Series: 1</b></p>\r\n"
              "<p><b><a href=\"SER2/I1.HTM\"><font color=\"#0000FF\">Click here to read REPORT 1</font></a></b></p>\r\n"
              "</body>\r\n</html>\r\n");

    const std::string study = slurp(disc.root() / "IHE_PDI" / "S1.HTM");
    EXPECT_NE(study.find("<p><b><a href=\"S1/SER2.HTM\">2:</a></b></p>\r\n"
                         "<p><a href=\"S1/SER2.HTM\"><img src=\"S1/SER2/I1.HTM\" border=\"0\" width=\"200\" "
                         "height=\"200\" alt=\"S1/SER2/I1.HTM\" /></a></p>\r\n"),
              std::string::npos);
    // The study page lies in the same folder as the banner, so the link has no "../". The two
    // blanks before "width" are part of the expected text.
    EXPECT_NE(study.find("<p><img src=\"BANNER.JPG\" border=\"0\"  width=\"1024\""), std::string::npos);

    const std::string index = slurp(disc.root() / "INDEX.HTM");
    // CT, CT, SR, MR and R give "CT/SR/MR". One blank follows the list and the entry text brings
    // its own, hence two blanks before "from".
    EXPECT_NE(index.find("<a href=\"IHE_PDI/S1.HTM\">CT/SR/MR  from 20240131</a>"), std::string::npos);
    // Two CT images and one report make the 3 objects; the extra SetEntryText calls for MR and R
    // count for nothing here.
    EXPECT_NE(index.find("<tr><td><b>Begin of Patient CD Content</b></td></tr></tbody></table><br />\r\n"
                         "<p>This disk contains data of 1 patient(s) in 1 studie(s) of 2 series with 3 referenced "
                         "object(s).\r\n"),
              std::string::npos);
    EXPECT_NE(index.find("This disk was created by: Clinic &lt;North&gt; &amp; Partners</p>"), std::string::npos);

    const std::string manifest = slurp(disc.root() / "IHE_PDI" / "OBJECTS.HTM");
    // Object paths follow from the picture names: "SER1/I1.JPG" in study S1 becomes
    // "DICOM/S1/SER1/I1", and the report's "I1.HTM" loses its extension in the same way.
    EXPECT_NE(manifest.find("<p><b>Patient with name \"DOE^JOHN\", date of birth 19700101</b></p>\r\n"
                            "<p><u> from 20240131</u></p>\r\n"
                            "<p>SERIES 1, containing DICOM objects: </p>\r\n"
                            "<p><i>DICOM/S1/SER1/I1</i></p>\r\n<p><i>DICOM/S1/SER1/I2</i></p>\r\n"
                            "<p>SERIES 2, containing DICOM objects: </p>\r\n<p><i>DICOM/S1/SER2/I1</i></p>\r\n"),
              std::string::npos);

    for (const fs::path& p : {disc.root() / "INDEX.HTM", disc.root() / "IHE_PDI" / "S1.HTM",
                              disc.root() / "IHE_PDI" / "S1" / "SER1.HTM", disc.root() / "IHE_PDI" / "OBJECTS.HTM"}) {
        std::string why;
        EXPECT_TRUE(wellFormed(p, &why)) << p << why;
    }
}

TEST(DiscPages, HostilePatientDataStaysText) {
    Disc disc;
    THtmlPageClass pages;
    // The name holds all four characters that HtmlEscape turns into entities, and an apostrophe,
    // which must come through unchanged.
    disc.write(pages, "O'Hara & <script>alert(\"x\")</script>", "");
    for (const fs::path& p : {disc.root() / "INDEX.HTM", disc.root() / "IHE_PDI" / "S1.HTM",
                              disc.root() / "IHE_PDI" / "S1" / "SER2.HTM", disc.root() / "IHE_PDI" / "OBJECTS.HTM"}) {
        std::string why;
        EXPECT_TRUE(wellFormed(p, &why)) << p << why;
        const std::string page = slurp(p);
        EXPECT_EQ(page.find("<script>"), std::string::npos) << p;
    }
    const std::string index = slurp(disc.root() / "INDEX.HTM");
    EXPECT_NE(index.find("O'Hara &amp; &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"), std::string::npos);
    // No study date: the entry text is the bare (empty) date.
    EXPECT_NE(index.find("<a href=\"IHE_PDI/S1.HTM\">CT/SR/MR </a>"), std::string::npos);
}

// Names with the escape sequences of ISO 2022 character sets and other control bytes, letters
// of every set (Thai, Greek) and a stray byte that is no UTF-8: every page stays well-formed XML,
// declares UTF-8, and an HTML reader takes it without a word of complaint.
TEST(DiscPages, ControlBytesAndLettersOfEverySetInNames) {
    Disc disc;
    THtmlPageClass pages;
    // Thai letters take three bytes each in UTF-8 and the Greek ones below two, so both lengths
    // are covered.
    const std::string thai = "\xE0\xB8\xAA\xE0\xB8\xA1\xE0\xB8\x8A\xE0\xB8\xB2\xE0\xB8\xA2";  // a Thai given name
    const std::string greek = "\xCE\x93\xCE\xB9\xCF\x8E\xCF\x81\xCE\xB3\xCE\xBF\xCF\x82";  // a Greek one
    // The bytes 0x01, 0x0C and 0x1B must vanish, the TAB must stay, and the lone 0xFC at the end
    // must become "?".
    disc.write(pages, "M\xC3\xBCller^J\x01rg\x0C=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B\tjr " + thai + " " + greek + " \xFC", "");
    for (const fs::path& p : {disc.root() / "INDEX.HTM", disc.root() / "IHE_PDI" / "S1.HTM",
                              disc.root() / "IHE_PDI" / "S1" / "SER2.HTM", disc.root() / "IHE_PDI" / "OBJECTS.HTM"}) {
        std::string why;
        EXPECT_TRUE(wellFormed(p, &why)) << p << why;
        auto html = varkon::platform::runProcess({"xmllint", "--html", "--noout", "--nonet", p.string()},
                                                 std::chrono::seconds(20));
        EXPECT_EQ(html.exitCode, 0) << p;
        EXPECT_EQ(html.err + html.out, "") << p;  // xmllint --html reports bad input but exits 0
        const std::string page = slurp(p);
        EXPECT_NE(page.find("M\xC3\xBCller^Jrg=$B;3ED(B^$BB@O:(B\tjr " + thai + " " + greek + " ?"), std::string::npos) << p;
        EXPECT_EQ(page.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << p;
        EXPECT_NE(page.find("charset=UTF-8"), std::string::npos) << p;
    }
    // The length 8 is given because the text holds a NUL, at which a plain literal would end. NUL
    // and 0x1F are dropped; 0x7F is no C0 byte and stays.
    EXPECT_EQ(HtmlEscape(std::string("a\0b\x1F\x7F\r\n<", 8)), "ab\x7F\r\n&lt;");
}

TEST(DiscPages, ContinuedIndexPage) {
    Disc disc;
    {
        // The first builder goes out of scope, so the second can know the old patient only from
        // the saved file.
        THtmlPageClass first;
        disc.write(first, "A", "20240101");
    }
    THtmlPageClass second;
    second.BannerFile = "BANNER.JPG";
    second.BeginIndexPage((disc.root() / "index.htm").string());
    const std::vector<std::string> lines = second.IndexLines();
    ASSERT_GT(lines.size(), 19u);
    // The closing tag must be gone from the loaded lines, or new entries would land behind the end
    // of the page.
    EXPECT_NE(lines.back(), "</html>");
    second.AddPatientSection("B", "19800101");
    second.AddStudyEntry(" from 20240202", "IHE_PDI/S2.htm");
    ASSERT_TRUE(second.SaveIndexPage());
    const std::string index = slurp(disc.root() / "INDEX.HTM");
    // The old patient stays, the new one follows, and the page still ends once.
    EXPECT_NE(index.find("Patient: <font color=\"#000000\" size=\"6\"> A"), std::string::npos);
    EXPECT_NE(index.find("Patient: <font color=\"#000000\" size=\"6\"> B"), std::string::npos);
    // The first and the last hit are at the same place only if the tag is not there twice.
    EXPECT_EQ(index.find("</html>"), index.rfind("</html>"));
    EXPECT_EQ(second.IndexLines()[17].rfind("<p>This disk contains data of 1 patient(s) in 1 studie(s)", 0), 0u);
}

// An index page an earlier version wrote in Latin-1 goes on in UTF-8 as a whole: its names keep
// their letters beside the new patient's, and the page declares what it is.
TEST(DiscPages, ContinuedLatin1IndexPageGoesOnInUtf8) {
    Disc disc;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // BeginIndexPage reads the file.
    std::ofstream(disc.root() / "INDEX.HTM", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<!DOCTYPE html>\r\n<html>\r\n"
           "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\" />\r\n"
           "<title>CD Index</title>\r\n</head>\r\n<body>\r\n<p><b>Patient: M\xFCller, J\xFCrgen</b></p>\r\n</body>\r\n</html>\r\n";
    THtmlPageClass pages;
    pages.BeginIndexPage((disc.root() / "INDEX.HTM").string());
    pages.AddPatientSection("\xCE\x93\xCE\xB9\xCF\x8E\xCF\x81\xCE\xB3\xCE\xBF\xCF\x82", "19800101");
    ASSERT_TRUE(pages.SaveIndexPage());
    const std::string index = slurp(disc.root() / "INDEX.HTM");
    EXPECT_EQ(index.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u);
    EXPECT_NE(index.find("charset=UTF-8"), std::string::npos);
    // The old name must disappear from both the XML declaration and the meta element.
    EXPECT_EQ(index.find("ISO-8859-1"), std::string::npos);
    // The single byte 0xFC of the old page has become the pair 0xC3 0xBC.
    EXPECT_NE(index.find("Patient: M\xC3\xBCller, J\xC3\xBCrgen"), std::string::npos);
    EXPECT_NE(index.find("\xCE\x93\xCE\xB9\xCF\x8E\xCF\x81\xCE\xB3\xCE\xBF\xCF\x82"), std::string::npos);
}
