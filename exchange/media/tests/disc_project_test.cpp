#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "index/dates.h"
#include "core/header/header_class.h"
#include "core/helpers/dialog_hooks.h"
#include "exchange/media/burner.h"
#include "exchange/media/disc_project.h"
#include "exchange/media/tests/disc_fixtures.h"
#include "exchange/media/web_pictures.h"
#include "exchange/report/report_writer.h"
#include "platform/testing/person_names.h"
#include "platform/testing/tempdir.h"

using namespace varkon::exchange;
using namespace varkon::core;
namespace fs = std::filesystem;
using discfix::Obj;

namespace {

const std::string kRoot = "1.2.826.0.1.3680043.2.1143.77.";

// Two studies of one patient and one of another; study 1 holds a CT series of two images, a
// series with a 3-frame object and one more image, and a report series.
class DiscProject : public ::testing::Test {
protected:
    varkon::testing::TempDir dir{"discproj"};
    std::unique_ptr<discfix::Store> store;
    TarrStudyInfo studies;
    std::vector<std::string> notices, logLines;

    void SetUp() override {
        SetShortDateFormat("dd.MM.yyyy");
        store = std::make_unique<discfix::Store>(dir.path());
        SetInformationHook([this](const std::string& t) { notices.push_back(t); });
        SetQuestionHook([](const std::string&, const std::string&) { return true; });
    }
    void TearDown() override {
        SetInformationHook({});
        SetQuestionHook({});
    }
    void add(const Obj& o) {
        const fs::path f = dir.path() / "in" / (o.sopUid + ".dcm");
        fs::create_directories(f.parent_path());
        ASSERT_EQ(discfix::makeObject(f, o), "") << o.sopUid;
        ASSERT_TRUE(store->add(f)) << o.sopUid;
    }
    void study(const std::string& uid, const std::string& id, const std::string& name, const std::string& date = "20240102") {
        TStudyInfo st;
        st.StudyInstanceUID = uid;
        st.PatientID = id;
        st.PatientName = name;
        st.StudyDate = date;
        st.ModalitiesInStudy = "CT";
        st.Selection = kSelectStudy;
        studies.push_back(st);
    }
    void makeStudies() {
        const std::string s1 = kRoot + "1", s2 = kRoot + "2", s3 = kRoot + "3";
        add({.studyUid = s1, .seriesUid = s1 + ".1", .sopUid = s1 + ".1.1", .instance = 1});
        add({.studyUid = s1, .seriesUid = s1 + ".1", .sopUid = s1 + ".1.2", .instance = 2, .implicitVR = true});
        add({.studyUid = s1, .seriesUid = s1 + ".2", .sopUid = s1 + ".2.1", .instance = 1, .seriesNumber = 2, .frames = 3});
        add({.studyUid = s1, .seriesUid = s1 + ".2", .sopUid = s1 + ".2.2", .instance = 2, .seriesNumber = 2});
        add({.studyUid = s1, .seriesUid = s1 + ".3", .sopUid = s1 + ".3.1", .seriesNumber = 3, .report = true});
        add({.studyUid = s2, .seriesUid = s2 + ".1", .sopUid = s2 + ".1.1"});
        add({.patientId = "PID2", .patientName = "Other^Patient", .studyUid = s3, .seriesUid = s3 + ".1",
             .sopUid = s3 + ".1.1"});
        study(s1, "PID1", "Test^Patient");
        study(s2, "PID1", "Test^Patient", "");  // listed without a date; its objects have one
        study(s3, "PID2", "Other^Patient");
    }
    TDiscProject project(bool web = true) {
        TDiscProject p;
        p.Settings.WebContent = web;
        p.Settings.Viewer = true;
        p.Settings.ImageBoxFolder = store->box;
        p.Settings.ProgramFolder = (dir.path() / "prog").string() + "/";
        p.Settings.WorkstationProgram = "/bin/true";
        p.Settings.LogLevel = 3;
        p.Settings.InstitutionInformation = "Test Clinic";
        fs::create_directories(p.Settings.ProgramFolder);
        UseWebPictureHooks(p.Hooks);
        p.Hooks.Log = [this](const std::string& s, const std::string& t) { logLines.push_back(s + ": " + t); };
        p.FileSetID = "DCM_TEST";
        return p;
    }
    static std::set<std::string> tree(const fs::path& root) {
        std::set<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).generic_string());
        return out;
    }
    // The disc's own pages (the report renditions I#####.HTM are the reports' text).
    static std::vector<fs::path> discPages(const fs::path& disc) {
        std::vector<fs::path> out;
        for (auto& e : fs::recursive_directory_iterator(disc)) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file() && e.path().extension() == ".HTM" && (name[0] != 'I' || name == "INDEX.HTM"))
                out.push_back(e.path());
        }
        return out;
    }
    // Each page's links and pictures as page and target, outside links left out.
    static std::vector<std::pair<fs::path, std::string>> discLinks(const fs::path& disc) {
        std::vector<std::pair<fs::path, std::string>> out;
        std::regex ref(R"re((href|src)="([^"]*)")re");
        for (const fs::path& page : discPages(disc)) {
            std::ifstream in(page, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            for (std::sregex_iterator it(text.begin(), text.end(), ref), end; it != end; ++it)
                if (std::string((*it)[2]).rfind("http", 0) != 0) out.emplace_back(page, (*it)[2]);
        }
        return out;
    }
    // test -e on every link: the number of pages and of links.
    static std::pair<size_t, size_t> checkLinks(const fs::path& disc) {
        const auto links = discLinks(disc);
        for (const auto& [page, link] : links)
            EXPECT_EQ(discfix::run({"test", "-e", (page.parent_path() / link).string()}).exitCode, 0)
                << fs::relative(page, disc) << " links " << link;
        return {discPages(disc).size(), links.size()};
    }
    // The files linked, each once, relative to the disc root.
    static std::set<std::string> linkTargets(const fs::path& disc) {
        std::set<std::string> out;
        for (const auto& [page, link] : discLinks(disc))
            out.insert(fs::relative(fs::weakly_canonical(page.parent_path() / link), fs::weakly_canonical(disc))
                           .generic_string());
        return out;
    }
    // Referenced file IDs of the DICOMDIR as dcmdump prints them.
    static std::set<std::string> dcmdumpFileIds(const fs::path& dicomdir) {
        auto r = discfix::run({"dcmdump", "+L", dicomdir.string()});
        std::set<std::string> ids;
        std::regex re(R"(\(0004,1500\) CS \[([^\]]*)\])");
        for (std::sregex_iterator it(r.out.begin(), r.out.end(), re), end; it != end; ++it) {
            std::string id = (*it)[1];
            std::replace(id.begin(), id.end(), '\\', '/');
            ids.insert(id);
        }
        return ids;
    }
};

TEST(DiscNumbers, ZeroPadAndFileSetId) {
    for (auto [n, text] : std::vector<std::pair<int64_t, std::string>>{
             {1, "00001"}, {42, "00042"}, {99999, "99999"}, {100000, "00000"}, {123456, "23456"}})
        EXPECT_EQ(ZeroPad5(n), text) << n;
    const std::string id = MakeFileSetID(std::time(nullptr));
    EXPECT_TRUE(std::regex_match(id, std::regex("DCM_[0-9]{9,10}"))) << id;
    EXPECT_LE(id.size(), 16u);  // a file-set ID holds at most 16 characters
}

TEST_F(DiscProject, BuildsTheTreeThePagesAndADicomdirThatAgreesWithTheFolder) {
    makeStudies();
    auto p = project();
    const std::string target = (dir.path() / "projects" / "P1").string() + "/";
    const auto r = p.Run(studies, {"0", "1", "2"}, *store->pacs, target, 0);
    ASSERT_TRUE(r.Completed) << r.Error;
    ASSERT_TRUE(r.DicomdirMade);
    const auto files = tree(target);
    for (const char* f : {"DICOM/S00001/SER00001/I00001", "DICOM/S00001/SER00001/I00002",
                          "DICOM/S00001/SER00002/I00001", "DICOM/S00001/SER00002/I00004",
                          "DICOM/S00001/SER00003/I00001", "DICOM/S00002/SER00001/I00001",
                          "DICOM/S00003/SER00001/I00001", "REPORTS/S00001/SER00003/I00001.HTM",
                          "IHE_PDI/S00001/SER00002/I00001.JPG", "IHE_PDI/S00001/SER00002/I00002.JPG",
                          "IHE_PDI/S00001/SER00002/I00003.JPG", "IHE_PDI/S00001/SER00002/I00004.JPG",
                          "IHE_PDI/S00001/SER00003/I00001.HTM", "IHE_PDI/S00001/SER00003/I00001.JPG",
                          "INDEX.HTM", "IHE_PDI/OBJECTS.HTM", "IHE_PDI/S00001.HTM", "IHE_PDI/S00001/SER00001.HTM",
                          "DICOMDIR", "Varkon-Lite", "autorun.inf"})
        EXPECT_TRUE(files.count(f)) << f;
    // The frames of the 3-frame object are pictures only: one DICOM file, the next object is I00004.
    EXPECT_FALSE(files.count("DICOM/S00001/SER00002/I00002"));
    EXPECT_FALSE(files.count("DICOM/S00001/SER00002/I00003"));
    EXPECT_FALSE(files.count("DICOMDIR.$$$"));

    // The DICOMDIR read back by our reader and by dcmdump names the same files: every object.
    std::set<std::string> ours;
    for (const auto& st : r.DiscStudies)
        for (const auto& s : st.Series)
            for (const auto& im : s.Images)
                if (!im.FileName.empty()) ours.insert(fs::relative(im.FileName, target).generic_string());
    const auto dumped = dcmdumpFileIds(fs::path(target) / "DICOMDIR");
    EXPECT_EQ(ours, dumped);
    EXPECT_EQ(dumped.size(), 7u);
    EXPECT_TRUE(r.Check.Notice.empty()) << r.Check.Notice;

    // Content sheet: one block per study with its modalities and object count.
    const auto& L = r.SheetLines;
    ASSERT_GE(L.size(), 10u);
    EXPECT_EQ(L[0], std::string(111, '-'));
    EXPECT_EQ(L[1], "STUDY from 02.01.2024");
    EXPECT_NE(std::find(L.begin(), L.end(), "  Number of Images = 5"), L.end());
    EXPECT_NE(std::find(L.begin(), L.end(), "  Study Modality = CT\\SR"), L.end());
    EXPECT_NE(std::find(L.begin(), L.end(), "  ID = PID2"), L.end());

    // The pages are well-formed, two studies of one patient share one patient section, and the
    // study listed without a date took it from its image.
    for (const char* page : {"INDEX.HTM", "IHE_PDI/OBJECTS.HTM", "IHE_PDI/S00001.HTM", "IHE_PDI/S00001/SER00002.HTM"}) {
        auto x = discfix::run({"xmllint", "--noout", (fs::path(target) / page).string()});
        EXPECT_EQ(x.exitCode, 0) << page << x.err;
    }
    std::ifstream in(fs::path(target) / "INDEX.HTM");
    const std::string index((std::istreambuf_iterator<char>(in)), {});
    size_t sections = 0;
    // The heading names the patient as his objects spell him, in the lists' "Family, Given" form.
    for (size_t at = index.find("Test, Patient"); at != std::string::npos; at = index.find("Test, Patient", at + 1)) ++sections;
    EXPECT_EQ(sections, 1u);
    EXPECT_NE(index.find("from 02.01.2024"), std::string::npos);
    EXPECT_NE(index.find("Varkon-Lite"), std::string::npos);

    // dcmmkdir got the argument vector, in the project folder, scanning DICOM/ only.
    EXPECT_EQ(std::vector<std::string>(r.DcmmkdirArgs.begin() + 1, r.DcmmkdirArgs.end()),
              (std::vector<std::string>{"+F", "DCM_TEST", "-Nxc", "+I", "+r", "DICOM"}));
    std::ifstream ar(fs::path(target) / "autorun.inf");
    const std::string autorun((std::istreambuf_iterator<char>(ar)), {});
    EXPECT_EQ(autorun, "[autorun]\r\nopen=Varkon-Lite\r\n");

    // A second run into the same project appends: numbering after the existing studies, +A -nb.
    notices.clear();
    auto p2 = project(false);
    const std::string s4 = kRoot + "4";
    add({.patientId = "PID4", .studyUid = s4, .seriesUid = s4 + ".1", .sopUid = s4 + ".1.1"});
    studies.clear();
    study(s4, "PID4", "Test^Patient");
    ASSERT_EQ(CountProjectStudies(target), 3);
    const auto r2 = p2.Run(studies, {"0"}, *store->pacs, target, CountProjectStudies(target));
    ASSERT_TRUE(r2.Completed);
    EXPECT_TRUE(fs::exists(fs::path(target) / "DICOM/S00004/SER00001/I00001"));
    EXPECT_EQ(r2.DcmmkdirArgs[1], "+A");
    EXPECT_EQ(r2.DcmmkdirArgs[2], "-nb");
    EXPECT_EQ(dcmdumpFileIds(fs::path(target) / "DICOMDIR").size(), 8u);
    EXPECT_TRUE(notices.empty()) << notices.front();
}

// The content sheet names each patient as her objects spell her (read back from the DICOMDIR in
// the set it declares), not by the list's 8-bit text.
TEST_F(DiscProject, TheContentSheetNamesThePatientInHerOwnLetters) {
    const std::string s = kRoot + "95";
    add({.patientId = "\xB6" "123", .patientName = "\xBA\xE3\xD7\xDD\xD5\xE6\xDE\xD2\xD0^\xB0\xDD\xDD\xD0",
         .studyUid = s, .seriesUid = s + ".1", .sopUid = s + ".1.1", .charset = "ISO_IR 144"});
    study(s, "?123", "?????????, ????");
    studies.back().PatientBirthDate = "03.04.1950";
    auto p = project(false);
    const std::string target = (dir.path() / "own").string() + "/";
    const auto r = p.Run(studies, {"0"}, *store->pacs, target, 0);
    ASSERT_TRUE(r.DicomdirMade);
    const auto& L = r.SheetLines;
    EXPECT_NE(std::find(L.begin(), L.end(), "  Name = \u041a\u0443\u0437\u043d\u0435\u0446\u043e\u0432\u0430, \u0410\u043d\u043d\u0430"), L.end());
    EXPECT_NE(std::find(L.begin(), L.end(), "  ID = \u0416123"), L.end());
    // The DICOMDIR's patient record has no birth date; the list's is on the sheet.
    EXPECT_NE(std::find(L.begin(), L.end(), "  Date Of Birth = 03.04.1950"), L.end());
}

TEST_F(DiscProject, AnObjectDcmmkdirRefusesIsNamedInTheMismatchNotice) {
    const std::string s = kRoot + "9";
    add({.studyUid = s, .seriesUid = s + ".1", .sopUid = s + ".1.1"});
    add({.studyUid = s, .seriesUid = s + ".1", .sopUid = s + ".1.2", .instance = 2});
    study(s, "PID1", "Test^Patient");
    // The second object's file in the image box is cut short after it was filed.
    const fs::path cut = fs::path(store->box) / s / (s + ".1") / (s + ".1.2.dcm");
    ASSERT_TRUE(fs::exists(cut));
    fs::resize_file(cut, fs::file_size(cut) / 2);
    auto p = project(false);
    const std::string target = (dir.path() / "noid").string() + "/";
    const auto r = p.Run(studies, {"0"}, *store->pacs, target, 0);
    ASSERT_TRUE(r.Completed);
    ASSERT_TRUE(r.DicomdirMade);
    ASSERT_EQ(r.Check.NotInDicomdir.size(), 1u);
    EXPECT_NE(r.Check.NotInDicomdir[0].find("DICOM/S00001/SER00001/I0000"), std::string::npos);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rfind("DICOMDIR - CD-Content missmatch! Some files could not be included into the DICOMDIR.", 0), 0u);
    // Web content off: no pictures or pages, the viewer still there.
    EXPECT_FALSE(fs::exists(fs::path(target) / "INDEX.HTM"));
    EXPECT_TRUE(fs::is_empty(fs::path(target) / "IHE_PDI"));
}

// A disc with a report whose header lacks the study's dates and IDs and a study without a
// Study Date: the DICOMDIR lists every object written, and once burned and read back from the
// image, every link and picture of every page names a file with its exact spelling.
TEST_F(DiscProject, DicomdirListsEveryObjectAndEveryPageLinkOpensOnTheBurnedDisc) {
    const std::string s1 = kRoot + "31", s2 = kRoot + "32";
    add({.studyUid = s1, .seriesUid = s1 + ".1", .sopUid = s1 + ".1.1"});
    add({.studyUid = s1, .seriesUid = s1 + ".2", .sopUid = s1 + ".2.1", .seriesNumber = 2, .report = true});
    add({.patientId = "PID2", .studyUid = s2, .seriesUid = s2 + ".1", .sopUid = s2 + ".1.1", .studyDate = ""});
    const fs::path sr = "/usr/lib/python3/dist-packages/pydicom/data/test_files/test-SR.dcm";
    ASSERT_TRUE(store->add(sr));
    const auto dump = discfix::run({"dcmdump", "+P", "0020,000d", sr.string()}).out;
    const std::string srStudy = dump.substr(dump.find('[') + 1, dump.find(']') - dump.find('[') - 1);
    study(s1, "PID1", "Test^Patient");
    study(s2, "PID2", "Test^Patient", "");
    study(srStudy, "", "Report^Only", "");
    auto p = project();
    // The disc's optional files, so that the index page's fixed links have their targets.
    const fs::path prog = p.Settings.ProgramFolder;
    for (const char* f : {"README.TXT", "CD-Viewer-Manual.pdf"}) std::ofstream(prog / f) << "x";
    QImage banner(40, 10, QImage::Format_RGB32);
    banner.fill(Qt::red);
    ASSERT_TRUE(banner.save(QString::fromStdString((prog / "Institution.bmp").string()), "BMP"));
    const std::string target = (dir.path() / "links").string() + "/";
    const auto r = p.Run(studies, {"0", "1", "2"}, *store->pacs, target, 0);
    ASSERT_TRUE(r.Completed) << r.Error;
    ASSERT_TRUE(r.DicomdirMade);
    EXPECT_TRUE(r.Check.Notice.empty()) << r.Check.Notice;
    std::set<std::string> objects;
    for (const auto& f : tree(target))
        if (f.rfind("DICOM/", 0) == 0) objects.insert(f);
    EXPECT_EQ(objects.size(), 4u);
    EXPECT_EQ(dcmdumpFileIds(fs::path(target) / "DICOMDIR"), objects);

    // Burned onto an image and read back as a case-sensitive tree.
    ASSERT_TRUE(TBurnLibrary::Initialise());
    TLibraryBurn b;
    b.Drive = BurnDrive{"stdio:" + (dir.path() / "links.iso").string(), 650ll * 1024 * 1024};
    b.SourceFolder = target;
    b.VolumeId = "DCM_TEST";
    std::string error = "unset";
    b.OnWriteDone = [&](const BurnProblem& e) { error = BurnProblemText(e); };
    ASSERT_TRUE(b.Prepare());
    b.Start();
    b.Wait();
    ASSERT_EQ(error, "");
    const fs::path disc = dir.path() / "read-back";
    auto x = discfix::run({"xorriso", "-osirrox", "on", "-indev", (dir.path() / "links.iso").string(), "-extract", "/",
                           disc.string()});
    ASSERT_EQ(x.exitCode, 0) << x.err;
    const auto [pages, links] = checkLinks(disc);
    EXPECT_GE(pages, 8u);
    EXPECT_GE(links, 20u);
    for (const char* f : {"IHE_PDI/BANNER.JPG", "MANUAL.PDF", "README.TXT"})
        EXPECT_EQ(linkTargets(disc).count(f), 1u) << f;
}

// A disc made from the program folder as it is shipped (no banner picture, no manual, no read-me):
// the pages link none of them, and every link they hold opens.
TEST_F(DiscProject, DiscFromTheShippedFolderHasNoDeadLink) {
    const std::string s1 = kRoot + "41";
    add({.studyUid = s1, .seriesUid = s1 + ".1", .sopUid = s1 + ".1.1"});
    add({.studyUid = s1, .seriesUid = s1 + ".2", .sopUid = s1 + ".2.1", .seriesNumber = 2, .report = true});
    study(s1, "PID1", "Test^Patient");
    auto p = project();
    p.Settings.ProgramFolder = std::string(VARKON_BINARY_DIR) + "/dist/";
    EXPECT_TRUE(fs::is_regular_file(p.Settings.WorkstationProgram));  // the fixture's small stand-in
    ASSERT_FALSE(fs::exists(p.Settings.ProgramFolder + "Institution.bmp"));
    const std::string target = (dir.path() / "shipped").string() + "/";
    const auto r = p.Run(studies, {"0"}, *store->pacs, target, 0);
    ASSERT_TRUE(r.Completed) << r.Error;
    const auto [pages, links] = checkLinks(target);
    EXPECT_GE(pages, 4u);
    EXPECT_GE(links, 6u);
    const auto linked = linkTargets(target);
    EXPECT_EQ(linked.count("IHE_PDI/BANNER.JPG"), 0u);
    EXPECT_EQ(linked.count("MANUAL.PDF"), fs::exists(target + "MANUAL.PDF") ? 1u : 0u);
    EXPECT_EQ(linked.count("README.TXT"), fs::exists(target + "README.TXT") ? 1u : 0u);
    EXPECT_EQ(linked.count("IHE_PDI/OBJECTS.HTM"), 1u);
    EXPECT_EQ(linked.count(p.Settings.ViewerName), 1u);
    // The index still says what the disc holds, in its place after the content's opening table.
    std::ifstream in(target + "INDEX.HTM", std::ios::binary);
    const std::string index((std::istreambuf_iterator<char>(in)), {});
    const size_t begin = index.find("Begin of Patient CD Content");
    const size_t summary = index.find("<p>This disk contains data of 1 patient(s) in 1 studie(s) of 2 series");
    ASSERT_NE(summary, std::string::npos) << index;
    EXPECT_LT(begin, summary);
    EXPECT_EQ(index.find("</tbody></table><br />", begin) + 24, summary) << index;
}

TEST_F(DiscProject, MissingToolGivesTheDicomdirNoticeAndLittleEndianOptionConverts) {
    const std::string s = kRoot + "8";
    add({.studyUid = s, .seriesUid = s + ".1", .sopUid = s + ".1.1", .implicitVR = true});
    study(s, "PID1", "Test^Patient");
    auto p = project(false);
    p.Settings.DcmmkdirProgram = (dir.path() / "no-such-dcmmkdir").string();
    p.Settings.ExplicitLittleEndian = true;
    TdcmBaseClass lib;
    ASSERT_TRUE(lib.LoadDicomLibrary(kZondraLibrary));
    p.Hooks.ConvertSyntax = [&](const std::string& d, const std::string& src, const std::string& ts) {
        return lib.ConvertFileTS && lib.ConvertFileTS(d.c_str(), src.c_str(), ts.c_str()) != 0;
    };
    const std::string target = (dir.path() / "le").string() + "/";
    const auto r = p.Run(studies, {"0"}, *store->pacs, target, 0);
    EXPECT_TRUE(r.Completed);
    EXPECT_FALSE(r.DicomdirMade);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], kBurnMessages[17]);
    auto d = discfix::run({"dcmdump", "-M", "+P", "0002,0010", target + "DICOM/S00001/SER00001/I00001"});
    EXPECT_NE(d.out.find("=LittleEndianExplicit"), std::string::npos) << d.out;
}

TEST_F(DiscProject, EstimateCountsFramesOnceBySizeAndAddsTheFixedParts) {
    makeStudies();
    const auto e = EstimateProject(studies, {"0", "2", "x", "9"}, *store->pacs, store->box);
    ASSERT_EQ(e.Rows.size(), 2u);
    EXPECT_EQ(e.Rows[0].Images, 5);  // a whole study: every file of its folder
    EXPECT_EQ(e.TotalImageCount, 6);
    EXPECT_EQ(e.DicomSizeMB, 20);
    EXPECT_EQ(e.ProjectSizeMB(true, true), 25);
    // Some series: the series' list, a 3-frame object once per frame.
    studies[0].Selection = kSelectSeries;
    studies[0].Series.resize(2);
    studies[0].Series[1].SeriesInstanceUID = kRoot + "1.2";
    studies[0].Series[1].Selected = true;
    EXPECT_EQ(EstimateProject(studies, {"0"}, *store->pacs, store->box).Rows[0].Images, 4);
}

}  // namespace

// Patients whose names need different sets go onto one disc; its DICOMDIR, read back by the
// workstation's reader, lists each name as its objects spell it: every letter the 8-bit list
// holds, "?" for the others, never the bytes of one set read as another.
TEST_F(DiscProject, NamesOfEveryCharacterSetReadBackThroughTheDicomdir) {
    const auto& rows = varkon::testing::kPersonNames;
    std::vector<std::string> picked;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const std::string n = std::to_string(i + 1), uid = kRoot + "5" + n;
        add({.patientId = "PN" + n, .patientName = rows[i].stored, .studyUid = uid, .seriesUid = uid + ".1",
             .sopUid = uid + ".1.1", .charset = rows[i].charset});
        study(uid, "PN" + n, rows[i].stored);
        picked.push_back(std::to_string(i));
    }
    auto p = project(false);
    const std::string target = (dir.path() / "projects" / "N").string() + "/";
    const auto r = p.Run(studies, picked, *store->pacs, target, 0);
    ASSERT_TRUE(r.Completed) << r.Error;
    ASSERT_TRUE(r.DicomdirMade);
    EXPECT_TRUE(r.Check.Notice.empty()) << r.Check.Notice;

    // The disc's objects keep their bytes; the DICOMDIR read as the workstation opens a disc.
    THeaderClass header;
    TarrStudyInfo read;
    ASSERT_TRUE(header.ReadDicomDir(target + "DICOMDIR", read));
    std::map<std::string, std::string> names;
    for (const auto& s : read)
        if (!s.PatientID.empty()) names[s.PatientID] = s.PatientName;
    ASSERT_EQ(names.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].listed);
        const std::string id = "PN" + std::to_string(i + 1);
        EXPECT_EQ(names[id], rows[i].listed);
        for (const auto& s : r.DiscStudies)
            if (s.PatientID == id) EXPECT_EQ(s.PatientName, rows[i].listed);
        const std::string number = std::to_string(i + 1);
        const auto object = discfix::run({"dcmdump", "+P", "0010,0010", "+P", "0008,0005",
                                          target + "DICOM/S" + std::string(5 - number.size(), '0') + number +
                                              "/SER00001/I00001"});
        EXPECT_NE(object.out.find("[" + rows[i].stored + "]"), std::string::npos) << object.out;
        EXPECT_NE(object.out.find(std::string("[") + rows[i].charset + "]"), std::string::npos) << object.out;
    }
}

// Patients whose IDs differ only in letters the 8-bit list lacks (Cyrillic "\xD0\x98\xD0\x921234" and
// "\xD0\x9F\xD0\x951234", Greek "\xCE\x94\xCE\x991234": all "??1234" in the list) and names beyond
// Windows-1252 (Thai, Greek): the disc's pages give each patient a heading of his own, with the
// name as his objects spell it, in UTF-8 and declared so; the DICOMDIR has a record for each.
TEST_F(DiscProject, PagesNameEachPatientAsHisObjectsSpellHim) {
    const struct {
        const char* charset;
        std::string id, name, listedId, listedName, shown;
    } patients[] = {
        {"ISO_IR 144", "\xB8\xB2" "1234", "\xB8\xD2\xD0\xDD\xDE\xD2^\xB8\xD2\xD0\xDD", "??1234", "??????, ????",
         "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2, \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},
        {"ISO_IR 144", "\xBF\xB5" "1234", "\xBF\xD5\xE2\xE0\xDE\xD2^\xBF\xF1\xE2\xE0", "??1234", "??????, ????",
         "\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2, \xD0\x9F\xD1\x91\xD1\x82\xD1\x80"},
        {"ISO_IR 126", "\xC4\xC9" "1234", "\xD0\xE1\xF0\xE1\xE4\xFC\xF0\xEF\xF5\xEB\xEF\xF2^\xC3\xE9\xFE\xF1\xE3\xEF\xF2",
         "??1234", "????????????, ???????",
         "\xCE\xA0\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCF\x8C\xCF\x80\xCE\xBF\xCF\x85\xCE\xBB\xCE\xBF\xCF\x82, "
         "\xCE\x93\xCE\xB9\xCF\x8E\xCF\x81\xCE\xB3\xCE\xBF\xCF\x82"},
        {"ISO_IR 166", "TH1", "\xCA\xC1\xAA\xD2\xC2^\xE3\xA8\xB4\xD5", "TH1", "?????, ????",
         "\xE0\xB8\xAA\xE0\xB8\xA1\xE0\xB8\x8A\xE0\xB8\xB2\xE0\xB8\xA2, \xE0\xB9\x83\xE0\xB8\x88\xE0\xB8\x94\xE0\xB8\xB5"},
    };
    std::vector<std::string> picked;
    for (size_t i = 0; i < std::size(patients); ++i) {
        const auto& pt = patients[i];
        const std::string uid = kRoot + "8" + std::to_string(i + 1);
        add({.patientId = pt.id, .patientName = pt.name, .studyUid = uid, .seriesUid = uid + ".1", .sopUid = uid + ".1.1",
             .charset = pt.charset});
        study(uid, pt.listedId, pt.listedName);
        picked.push_back(std::to_string(i));
    }
    auto p = project(true);
    const std::string target = (dir.path() / "projects" / "C").string() + "/";
    const auto r = p.Run(studies, picked, *store->pacs, target, 0);
    ASSERT_TRUE(r.Completed) << r.Error;
    std::ifstream in(target + "INDEX.HTM", std::ios::binary);
    const std::string index((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(index.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_NE(index.find("charset=UTF-8"), std::string::npos);
    size_t headings = 0;
    for (size_t at = index.find("<p><b>Patient: "); at != std::string::npos; at = index.find("<p><b>Patient: ", at + 1))
        ++headings;
    EXPECT_EQ(headings, std::size(patients));
    EXPECT_NE(index.find("This disk contains data of 4 patient(s) in 4 studie(s)"), std::string::npos);
    for (const auto& pt : patients) {
        SCOPED_TRACE(pt.shown);
        EXPECT_NE(index.find("Patient: <font color=\"#000000\" size=\"6\"> " + pt.shown + "\r\n"), std::string::npos);
    }
    std::ifstream studyPage(target + "IHE_PDI/S00004.HTM", std::ios::binary);
    const std::string thaiStudy((std::istreambuf_iterator<char>(studyPage)), {});
    EXPECT_NE(thaiStudy.find(patients[3].shown), std::string::npos);
    const auto dicomdir = discfix::run({"dcmdump", "+L", target + "DICOMDIR"});
    size_t records = 0;
    for (size_t at = dicomdir.out.find("[PATIENT"); at != std::string::npos; at = dicomdir.out.find("[PATIENT", at + 1))
        ++records;
    EXPECT_EQ(records, std::size(patients));
}

// A disc of studies whose only objects the workstation made (a report attached to the shown
// study): the DICOMDIR's records come from those objects alone, and carry the name, ID and
// description as the source object spells them, "^" kept, in the set the made object declares
// (ISO_IR 100 only while Latin-1 holds every letter), never the lists' "?" or Windows-1252 bytes.
TEST_F(DiscProject, RecordsOfMadeObjectsCarryTheTextsAsTheSourceSpellsThem) {
    struct Case {
        const char* charset;  // of the source object
        std::string name, id, description;  // the source object's bytes
        std::string listedName, listedId, listedDescription;  // the lists' 8-bit text the view holds
        const char* declared;  // what the made object declares
        std::string nameUtf8, idUtf8, descriptionUtf8;  // as a person reads them
    } cases[] = {
        {"ISO_IR 192", "\xC5\xA0imek^\xC5\x92" "dipe \xC5\xBD" "ofie", "PS1", "Kontrolle \xE2\x82\xAC 80",
         "\x8Aimek, \x8C" "dipe \x8E" "ofie", "PS1", "Kontrolle \x80 80", "ISO_IR 192",
         "\xC5\xA0imek^\xC5\x92" "dipe \xC5\xBD" "ofie", "PS1", "Kontrolle \xE2\x82\xAC 80"},
        {"ISO_IR 126", "\xD0\xE1\xF0\xE1\xE4\xFC\xF0\xEF\xF5\xEB\xEF\xF2^\xC3\xE9\xFE\xF1\xE3\xEF\xF2", "\xC4\xC9" "1234",
         "\xC5\xEB\xEB\xE7\xED\xE9\xEA\xDE \xEC\xE5\xEB\xDD\xF4\xE7", "????????????, ???????", "??1234",
         "???????? ??????", "ISO_IR 192",
         "\xCE\xA0\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCF\x8C\xCF\x80\xCE\xBF\xCF\x85\xCE\xBB\xCE\xBF\xCF\x82^"
         "\xCE\x93\xCE\xB9\xCF\x8E\xCF\x81\xCE\xB3\xCE\xBF\xCF\x82",
         "\xCE\x94\xCE\x99" "1234",
         "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAE \xCE\xBC\xCE\xB5\xCE\xBB\xCE\xAD\xCF\x84\xCE\xB7"},
        {"ISO_IR 192", "M\xC3\xBCller^J\xC3\xBCrgen", "PM1", "Knie links", "M\xFCller, J\xFCrgen", "PM1", "Knie links",
         "ISO_IR 100", "M\xC3\xBCller^J\xC3\xBCrgen", "PM1", "Knie links"},
        // Three groups with code extensions: "^" and "=" both kept.
        {"\\ISO 2022 IR 149", varkon::testing::kPersonNames[std::size(varkon::testing::kPersonNames) - 1].stored, "PK1",
         "Knie", "Hong, Gildong=?, ?\?=?, ?\?", "PK1", "Knie", "ISO_IR 192", varkon::testing::kKoreanNameUtf8, "PK1",
         "Knie"},
    };
    varkon::exchange::TReportEnvironment env;
    env.ProgramFolder = (dir.path() / "writer").string() + "/";
    fs::create_directories(env.ProgramFolder);
    env.UIDSeed = "Disc";
    int filed = 0;
    env.ReimportModifiedFile = [&](const std::string& f) {
        // The writer removes its file once filed: the index keeps a copy.
        const fs::path keep = dir.path() / "made" / ("report" + std::to_string(filed++) + ".dcm");
        fs::create_directories(keep.parent_path());
        fs::copy_file(f, keep);
        return store->add(keep);
    };
    env.AskYesNo = [](const QString&) { return true; };
    varkon::exchange::TReportWriterForm writer(env);
    std::vector<std::string> picked;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string uid = kRoot + "6" + std::to_string(i + 1);
        // The shown object: a study the workstation does not hold (opened from elsewhere), so
        // that the disc's records can only come from the made object.
        const fs::path shown = dir.path() / "shown" / (uid + ".dcm");
        fs::create_directories(shown.parent_path());
        ASSERT_EQ(discfix::makeObject(shown, {.patientId = c.id, .patientName = c.name, .studyUid = uid,
                                              .seriesUid = uid + ".1", .sopUid = uid + ".1.1", .charset = c.charset}),
                  "");
        ASSERT_EQ(discfix::run({"dcmodify", "-nb", "-i", "(0008,1030)=" + c.description, shown.string()}).exitCode, 0);
        writer.Env.ActiveViewInfo = [&] {
            varkon::imageio::DICOMdata d;
            d.FileName = shown.string();
            d.StudyInstanceUID = uid;
            d.PatientName = c.listedName;
            d.PatientID = c.listedId;
            d.StudyDescription = c.listedDescription;
            d.StudyDate = "20240102";
            return d;
        };
        writer.show();
        QApplication::processEvents();
        writer.StructReport->setPlainText("No findings.");
        // The person clicks the writer's "attach to study" tab.
        QTabBar* bar = writer.TabControl1;
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
        ASSERT_EQ(filed, int(i) + 1);
        ASSERT_FALSE(writer.isVisible());
        study(uid, c.listedId, c.listedName);
        picked.push_back(std::to_string(i));
    }
    auto p = project(false);
    const std::string target = (dir.path() / "projects" / "M").string() + "/";
    const auto r = p.Run(studies, picked, *store->pacs, target, 0);
    ASSERT_TRUE(r.Completed) << r.Error;
    ASSERT_TRUE(r.DicomdirMade);
    EXPECT_TRUE(r.Check.Notice.empty()) << r.Check.Notice;

    // The DICOMDIR as dcmdump reads it, one block of lines per record: the values as a person
    // reads them (+U8, which also turns every declaration into "ISO_IR 192"), and the records'
    // declarations as written.
    using Records = std::vector<std::map<std::string, std::string>>;
    const auto records = [&](const std::vector<std::string>& options, std::string& out) {
        std::vector<std::string> argv{"dcmdump"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(target + "DICOMDIR");
        const auto dump = discfix::run(argv);
        EXPECT_EQ(dump.exitCode, 0) << dump.err;
        EXPECT_EQ(dump.err, "");
        out = dump.out;
        Records list;
        std::istringstream lines(dump.out);
        const std::regex element(R"(^\s*\((\w{4},\w{4})\) \w\w \[(.*)\]\s+#)");
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, element)) continue;
            if (m[1] == "0004,1430") list.emplace_back();
            if (!list.empty()) list.back()[m[1]] = m[2];
        }
        return list;
    };
    std::string readable, written;
    const Records shown = records({"+U8"}, readable), declared = records({}, written);
    ASSERT_EQ(shown.size(), declared.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.nameUtf8);
        // The patient record of this ID and the records below it up to the next patient.
        const auto at = std::find_if(shown.begin(), shown.end(), [&](const auto& rec) {
            return rec.at("0004,1430") == "PATIENT" && rec.count("0010,0020") && rec.at("0010,0020") == c.idUtf8;
        });
        ASSERT_NE(at, shown.end()) << readable;
        const auto end =
            std::find_if(at + 1, shown.end(), [](const auto& rec) { return rec.at("0004,1430") == "PATIENT"; });
        std::map<std::string, int> kinds;
        for (auto rec = at; rec != end; ++rec) {
            const std::string kind = rec->at("0004,1430");
            ++kinds[kind];
            // A record holding text of the made object says in which set, as the object does.
            const auto& as = declared[size_t(rec - shown.begin())];
            if (kind == "PATIENT" || kind == "STUDY" || as.count("0008,0005"))
                EXPECT_EQ(as.count("0008,0005") ? as.at("0008,0005") : "", c.declared) << kind << "\n" << written;
            if (kind == "PATIENT") EXPECT_EQ(rec->at("0010,0010"), c.nameUtf8);
            if (kind == "STUDY") EXPECT_EQ(rec->count("0008,1030") ? rec->at("0008,1030") : "", c.descriptionUtf8);
        }
        EXPECT_EQ(kinds, (std::map<std::string, int>{{"IMAGE", 1}, {"PATIENT", 1}, {"SERIES", 1}, {"STUDY", 1}}));
        // The disc's object says the same.
        const std::string number = std::to_string(i + 1);
        const std::string object = target + "DICOM/S" + std::string(5 - number.size(), '0') + number + "/SER00001/I00001";
        EXPECT_NE(discfix::run({"dcmdump", "+U8", "+P", "0010,0010", object}).out.find("[" + c.nameUtf8 + "]"),
                  std::string::npos);
        EXPECT_NE(discfix::run({"dcmdump", "+P", "0008,0005", object}).out.find(std::string("[") + c.declared + "]"),
                  std::string::npos);
    }
    // The DICOMDIR passes the verifier.
    const auto verify = discfix::run({"dciodvfy", target + "DICOMDIR"});
    std::vector<std::string> errors;
    std::istringstream out(verify.out + "\n" + verify.err);
    for (std::string line; std::getline(out, line);)
        if (line.rfind("Error", 0) == 0) errors.push_back(line);
    EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
}

// A study of an image, a 12-lead ECG, a presentation state, a key object and an encapsulated
// PDF, made by DCMTK's own tools and pydicom's samples: the disc holds every object, those no view
// shows among them, and its DICOMDIR names each.
TEST_F(DiscProject, EveryObjectOfTheStudyReachesTheDiscAndItsDicomdir) {
    const std::string s = kRoot + "91";
    add({.studyUid = s, .seriesUid = s + ".1", .sopUid = s + ".1.1"});
    const fs::path in = dir.path() / "in";
    const std::string samples = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
    auto ours = [&](const fs::path& f, const std::string& series, const std::string& sop, const std::string& number) {
        // dcmodify keeps the meta header's UIDs in step with the data set's.
        auto r = discfix::run({"dcmodify", "-nb", "-i", "(0010,0010)=Test^Patient", "-i", "(0010,0020)=PID1", "-i",
                               "(0020,000d)=" + s, "-i", "(0020,000e)=" + series, "-i", "(0008,0018)=" + sop, "-i",
                               "(0020,0011)=" + number, "-i", "(0008,0020)=20240102", f.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_TRUE(store->add(f)) << f;
    };
    const fs::path ecg = in / "ecg.dcm", ko = in / "ko.dcm", pdf = in / "doc.dcm", pr = in / "pr.dcm";
    fs::copy_file(samples + "waveform_ecg.dcm", ecg);
    ours(ecg, s + ".2", s + ".2.1", "2");
    fs::copy_file(samples + "test-SR.dcm", ko);
    ASSERT_EQ(discfix::run({"dcmodify", "-nb", "-m", "(0008,0016)=1.2.840.10008.5.1.4.1.1.88.59", ko.string()}).exitCode, 0);
    ours(ko, s + ".3", s + ".3.1", "3");
    {
        std::ofstream(in / "doc.pdf") << "%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                                         "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
        auto r = discfix::run({"pdf2dcm", "--title", "Letter", "--patient-name", "Test^Patient", "--patient-id", "PID1",
                               (in / "doc.pdf").string(), pdf.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    ours(pdf, s + ".4", s + ".4.1", "4");
    {
        const fs::path image = store->box + s + "/" + s + ".1";
        std::string ct;
        for (auto& e : fs::directory_iterator(image)) ct = e.path().string();
        auto r = discfix::run({"dcmpsmk", ct, pr.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    }
    ours(pr, s + ".5", s + ".5.1", "5");
    study(s, "PID1", "Test^Patient");

    auto p = project();
    const std::string target = (dir.path() / "every").string() + "/";
    const auto r = p.Run(studies, {"0"}, *store->pacs, target, 0);
    ASSERT_TRUE(r.Completed) << r.Error;
    std::set<std::string> objects;
    for (const auto& f : tree(target))
        if (f.rfind("DICOM/", 0) == 0) objects.insert(f);
    std::set<std::string> classes;
    for (const auto& f : objects) {
        auto d = discfix::run({"dcmdump", "-s", "+P", "0008,0016", (fs::path(target) / f).string()});
        classes.insert(d.out.substr(d.out.find('=') + 1, d.out.find(' ', d.out.find('=')) - d.out.find('=') - 1));
    }
    std::string said;
    for (const auto& n : notices) said += n + "\n";
    EXPECT_EQ(objects.size(), 5u) << said << r.Check.Notice;
    for (const char* c : {"SecondaryCaptureImageStorage", "TwelveLeadECGWaveformStorage", "GrayscaleSoftcopyPresentationStateStorage",
                          "KeyObjectSelectionDocumentStorage", "EncapsulatedPDFStorage"})
        EXPECT_EQ(classes.count(c), 1u) << c << "\n" << said;
    EXPECT_EQ(dcmdumpFileIds(fs::path(target) / "DICOMDIR"), objects) << r.Check.Notice;
}
