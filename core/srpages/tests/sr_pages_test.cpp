/*
 * Checks the way from a structured report to its XHTML page at three levels: the line rewrite
 * alone, the whole conversion with dsr2html or a small script in its place, and the blocking
 * program start underneath. Reports are written as text dumps and turned into DICOM files by
 * dump2dcm; the finished pages are judged by their names, their bytes and xmllint. The three tools
 * must therefore be found in PATH. The renderer setting is shared by the whole process, so a test
 * that changes it has to put it back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/srpages/sr_pages.h"
#include "platform/process.h"
#include "platform/testing/tempdir.h"

using namespace varkon::core;
namespace fs = std::filesystem;

namespace {

const fs::path kSamples = varkon::testing::pydicomTestFiles();

// The limit of 60 seconds keeps a hanging tool from blocking the test run.
varkon::platform::ProcessResult run(const std::vector<std::string>& argv) {
    return varkon::platform::runProcess(argv, std::chrono::seconds(60));
}

// Reads in binary so that encodings can be compared byte by byte. A file that cannot be opened
// gives an empty string, which would satisfy a "not found" check, so such checks need one beside
// them that finds something.
std::string readAll(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A basic text report made with dump2dcm.
void makeReport(const fs::path& file, const std::string& patient, const std::string& sop,
                const std::string& charset = {}) {
    // The stream is a temporary, closed at the end of this statement, so the dump is complete
    // before dump2dcm reads it. The patient name goes in as raw bytes and must already be in the
    // given charset. The "&" and "<" in the finding make the renderer's escaping matter to
    // xmllint.
    std::ofstream(file.string() + ".dump") << (charset.empty() ? "" : "(0008,0005) CS [" + charset + "]\n")
                                           << R"((0008,0016) UI [1.2.840.10008.5.1.4.1.1.88.11]
(0008,0018) UI [)" << sop << R"(]
(0008,0020) DA [20240101]
(0008,0030) TM [101010]
(0008,0050) SH [ACC]
(0008,0060) CS [SR]
(0008,0090) PN [Ref^Doc]
(0010,0010) PN [)" << patient << R"(]
(0010,0020) LO [PID9]
(0010,0030) DA [19700101]
(0010,0040) CS [F]
(0020,000d) UI [1.2.826.0.1.3680043.2.1143.901]
(0020,000e) UI [1.2.826.0.1.3680043.2.1143.902]
(0020,0010) SH [1]
(0020,0011) IS [1]
(0020,0013) IS [1]
(0040,a040) CS [CONTAINER]
(0040,a043) SQ (Sequence with undefined length)
  (fffe,e000) na (Item with undefined length)
    (0008,0100) SH [11528-7]
    (0008,0102) SH [LN]
    (0008,0104) LO [Radiology Report]
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0040,a050) CS [SEPARATE]
(0040,a491) CS [COMPLETE]
(0040,a493) CS [UNVERIFIED]
(0040,a730) SQ (Sequence with undefined length)
  (fffe,e000) na (Item with undefined length)
    (0040,a010) CS [CONTAINS]
    (0040,a040) CS [TEXT]
    (0040,a043) SQ (Sequence with undefined length)
      (fffe,e000) na (Item with undefined length)
        (0008,0100) SH [121071]
        (0008,0102) SH [DCM]
        (0008,0104) LO [Finding]
      (fffe,e00d) na (ItemDelimitationItem)
    (fffe,e0dd) na (SequenceDelimitationItem)
    (0040,a160) UT [No acute findings & nothing < alarming.]
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
)";
    auto r = run({"dump2dcm", file.string() + ".dump", file.string()});
    // A failed ASSERT leaves only this helper; the calling test runs on without its report and
    // fails further down.
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// A stand-in renderer that writes a page telling which copy ran.
void makeFakeRenderer(const fs::path& file, const std::string& tag) {
    fs::create_directories(file.parent_path());
    // The third argument is the target page, since the conversion passes "-Ei", the report and the
    // target. The tag stands on the second line because the rewrite drops the first line of a
    // page.
    std::ofstream(file) << "#!/bin/sh\nprintf '<html>\\n<body>" << tag << "</body>\\n</html>\\n' > \"$3\"\n";
    // The script is started directly, not through a shell command, so it needs the execute
    // permission.
    fs::permissions(file, fs::perms::owner_all);
}

}  // namespace

TEST(SrPages, LineRewriteGivesClosedTags) {
    const auto out = TdcmSRClass::FixHtmlLines({"<html>", "<head>", "<meta http-equiv=\"x\" content=\"y\">",
                                                "</head>", "<p>Text</p><br>", "<div>a<hr>b</div>",
                                                "<h1>T</h1><h2>U</h2><h3>V</h3><h4>W</h4><h5>X</h5>"});
    // Seven lines go in, the first is dropped and three header lines take its place: 7 - 1 + 3 =
    // 9. Input line k therefore comes out at k + 2, the meta tag moving from 2 to 4.
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(out[0].rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_NE(out[1].find("XHTML 1.0 Transitional"), std::string::npos);
    EXPECT_NE(out[2].find("xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\""), std::string::npos);
    EXPECT_EQ(out[4], "<meta http-equiv=\"x\" content=\"y\"/>");
    // This result depends on the order of the replacements: the old "</p>" is removed before "<p>"
    // becomes "<p></p>". The other way round, the new end tag would be removed too, leaving the
    // paragraph open.
    EXPECT_EQ(out[6], "<p></p>Text<br/>");
    EXPECT_EQ(out[7], "<div>a<hr/>b</div>");
    EXPECT_EQ(out[8], "<big><b>T</b></big><big>U</big><b>V</b><i><b>W</b></i><i>X</i>");
}

TEST(SrPages, RealRendererPagesAreWellFormedAndOwnedByTheirReport) {
    varkon::testing::TempDir t("sr");
    const std::string out = t.str() + "/";
    makeReport(t / "a.dcm", "Alpha^Ann", "1.2.826.0.1.3680043.2.1143.910");
    makeReport(t / "b.dcm", "Beta^Bob", "1.2.826.0.1.3680043.2.1143.911");
    TdcmSRClass sr;
    // This folder is never created, so the search for a renderer falls through to the one from
    // PATH.
    const std::string empty = (t / "noprog").string() + "/";
    std::string pageA, pageB;
    sr.ConvertToHtml(empty, out, (t / "a.dcm").string(), false, pageA);
    sr.ConvertToHtml(empty, out, (t / "b.dcm").string(), false, pageB);
    ASSERT_FALSE(pageA.empty());
    ASSERT_FALSE(pageB.empty());
    EXPECT_NE(pageA, pageB);
    EXPECT_EQ(pageA, out + "sr_1.2.826.0.1.3680043.2.1143.910.htm");
    // Each page shows its own patient, never the other's.
    EXPECT_NE(readAll(pageA).find("Alpha"), std::string::npos);
    EXPECT_EQ(readAll(pageA).find("Beta"), std::string::npos);
    EXPECT_NE(readAll(pageB).find("Beta"), std::string::npos);

    std::vector<std::string> pages{pageA, pageB};
    for (const char* sample : {"test-SR.dcm", "reportsi.dcm"}) {
        std::string p;
        sr.ConvertToHtml(empty, out, (kSamples / sample).string(), true, p);
        ASSERT_FALSE(p.empty()) << sample;
        pages.push_back(p);
    }
    // With file names in use, a stem that differs from the report's UID gets "_" and the UID
    // added.
    EXPECT_EQ(pages[2].rfind(out + "test-SR_", 0), 0u) << pages[2];  // not named after its UID
    EXPECT_EQ(pages[2].substr(pages[2].size() - 4), ".HTM");
    for (const auto& p : pages) {
        // xmllint ends with a status other than 0 when a page is not well-formed, for instance
        // when a tag is left open.
        auto r = run({"xmllint", "--noout", p});
        EXPECT_EQ(r.exitCode, 0) << p << "\n" << r.err;
        // Against the document type, too (the entities dsr2html writes are XML's own).
        r = run({"xmllint", "--noout", "--nonet", "--dropdtd", p});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }

    // Not a report: no page.
    std::string none = "kept";
    // The renderer fails on a CT image, and the conversion then clears the result. The starting
    // value "kept" tells this from an exception inside the conversion, which would leave the
    // string as it was.
    sr.ConvertToHtml(empty, out, (kSamples / "CT_small.dcm").string(), true, none);
    EXPECT_EQ(none, "");
    EXPECT_FALSE(fs::exists(out + "CT_small.HTM"));
}

// A UTF-8 report's page and a Latin-1 report's page both hold UTF-8 and declare it (the
// renderer wrote the Latin-1 one in Latin-1): xmllint and the report reader read the same name
// from both. In file-name mode, reports of one file name in two folders get two pages
// (a file named after its UID keeps that name).
TEST(SrPages, PageEncodingAndNamesPerReport) {
    varkon::testing::TempDir t("srenc");
    const std::string out = t.str() + "/out/";
    fs::create_directories(out);
    fs::create_directories(t / "a");
    fs::create_directories(t / "b");
    makeReport(t / "a" / "report.dcm", "M\xc3\xbcller^J\xc3\xbcrgen", "1.2.826.0.1.3680043.2.1143.930", "ISO_IR 192");
    // The same name as in the first report, with "ü" as the single byte FC of Latin-1 instead of
    // C3 BC in UTF-8. A hex escape runs on through every hex digit, so the letter after it must
    // not be one of a to f.
    makeReport(t / "b" / "report.dcm", "M\xfcller^J\xfcrgen", "1.2.826.0.1.3680043.2.1143.931", "ISO_IR 100");
    // Only ".dcm" counts as the extension, so the stem is the whole UID and the page name gets no
    // second copy of it.
    makeReport(t / "1.2.826.0.1.3680043.2.1143.932.dcm", "Kim^Lee", "1.2.826.0.1.3680043.2.1143.932");
    TdcmSRClass sr;
    const std::string empty = (t / "noprog").string() + "/";
    std::string utf8, latin1, named;
    sr.ConvertToHtml(empty, out, (t / "a" / "report.dcm").string(), true, utf8);
    sr.ConvertToHtml(empty, out, (t / "b" / "report.dcm").string(), true, latin1);
    sr.ConvertToHtml(empty, out, (t / "1.2.826.0.1.3680043.2.1143.932.dcm").string(), true, named);
    ASSERT_FALSE(utf8.empty());
    ASSERT_FALSE(latin1.empty());
    EXPECT_NE(utf8, latin1);
    EXPECT_EQ(named, out + "1.2.826.0.1.3680043.2.1143.932.HTM");
    EXPECT_EQ(readAll(utf8).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_EQ(readAll(latin1).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    for (const std::string& page : {utf8, latin1}) {
        const std::string bytes = readAll(page);
        EXPECT_NE(bytes.find("M\xc3\xbcller"), std::string::npos) << page;  // the page's own bytes
        EXPECT_EQ(bytes.find("ISO-8859-1"), std::string::npos) << page;
        EXPECT_NE(bytes.find("charset=UTF-8"), std::string::npos) << page;
        // xmllint decodes the page by its declaration and prints it as UTF-8, so a declaration
        // that does not fit the bytes shows up in the name.
        auto r = run({"xmllint", "--nonet", "--encode", "UTF-8", page});
        ASSERT_EQ(r.exitCode, 0) << page << "\n" << r.err;
        EXPECT_NE(r.out.find("M\xc3\xbcller"), std::string::npos) << page;
        // If the UTF-8 bytes C3 BC were taken as Latin-1, each would be encoded again, giving C3
        // 83 C2 BC; C3 83 is the mark of that.
        EXPECT_EQ(r.out.find("\xc3\x83"), std::string::npos) << page;  // no bytes read twice as Latin-1
    }
}

TEST(SrPages, RendererLookupAndExistingPages) {
    varkon::testing::TempDir t("srprog");
    const std::string prog = t.str() + "/prog/";
    const std::string out = t.str() + "/out/";
    fs::create_directories(out);
    makeReport(t / "r.dcm", "Gamma^Gil", "1.2.826.0.1.3680043.2.1143.920");
    makeFakeRenderer(prog + "dsr2html", "MAIN");
    // The two scripts differ only in their tag, so the page itself tells which of them ran.
    makeFakeRenderer(prog + "REPORTS/dsr2html", "REPORTS");
    TdcmSRClass sr;
    std::string page;
    sr.ConvertToHtml(prog, out, (t / "r.dcm").string(), true, page);
    ASSERT_EQ(page, out + "r_1.2.826.0.1.3680043.2.1143.920.HTM");
    EXPECT_NE(readAll(page).find("REPORTS"), std::string::npos);  // REPORTS/ wins
    // The page exists: returned at once, the renderer is not run again.
    fs::remove(prog + "REPORTS/dsr2html");
    fs::remove(prog + "dsr2html");
    std::string again;
    // The lookup now ends at the default name "dsr2html", which is not empty, so the conversion
    // goes on to find the existing page. This has to come before the setting is emptied: without a
    // renderer name the result is cleared before the page is looked for.
    sr.ConvertToHtml(prog, out, (t / "r.dcm").string(), true, again);
    EXPECT_EQ(again, page);
    // No renderer anywhere: nothing is made.
    const std::string saved = TdcmSRClass::RendererProgram();
    TdcmSRClass::SetRendererProgram("");
    std::string none = "kept";
    sr.ConvertToHtml(prog, out, (t / "r.dcm").string(), false, none);
    EXPECT_EQ(none, "");
    // Needed by the conversion below and by later tests, which take the renderer from PATH.
    TdcmSRClass::SetRendererProgram(saved);
    // A report whose name carries shell syntax reaches the renderer as one argument.
    const fs::path odd = t / "a b;touch HACKED.dcm";
    // The copy keeps the UID of the first report, but its stem differs, so it gets a page of its
    // own.
    fs::copy_file(t / "r.dcm", odd);
    std::string oddPage;
    sr.ConvertToHtml(t.str() + "/none/", out, odd.string(), true, oddPage);
    EXPECT_EQ(oddPage, out + "a b;touch HACKED_1.2.826.0.1.3680043.2.1143.920.HTM");
    // A shell would have split the name at ";" and run touch in its working folder, so the output
    // folder and the current one are both looked at.
    EXPECT_FALSE(fs::exists(out + "HACKED.dcm"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "HACKED.dcm"));
}

TEST(SrPages, ExecuteAndWaitGivesTheExitStatus) {
    varkon::testing::TempDir t("exec");
    EXPECT_EQ(ExecuteAndWait("", "true", {}, false), 0);
    EXPECT_EQ(ExecuteAndWait("", "false", {}, false), 1);
    // A program that cannot be started and an empty program name both give -1, apart from the
    // statuses 0 and 1 of programs that ran.
    EXPECT_EQ(ExecuteAndWait("", "/no/such/program", {}, false), -1);
    EXPECT_EQ(ExecuteAndWait("", "", {}, false), -1);
    // Arguments go over as they are, in the given folder.
    EXPECT_EQ(ExecuteAndWait(t.str(), "touch", {"x; touch y", "$(z)"}, true), 0);
    EXPECT_TRUE(fs::exists(t / "x; touch y"));
    EXPECT_TRUE(fs::exists(t / "$(z)"));
    EXPECT_FALSE(fs::exists(t / "y"));
    // The limit of 200 ms passes long before the 5 seconds of sleep, and a time-out is reported as
    // -1.
    EXPECT_EQ(ExecuteAndWait("", "sleep", {"5"}, false, std::chrono::milliseconds(200)), -1);
}
