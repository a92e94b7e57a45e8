// The media import and the file-system study reader against folders and media made with
// dump2dcm and dcmmkdir, scrambled media in the key-file format, and pydicom's sample files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browser/filesystem/media_import.h"
#include "browser/filesystem/study_list_reader.h"
#include "core/binding/dcm_base.h"
#include "core/header/header_class.h"
#include "core/scrambler/scrambler.h"
#include "media_fixtures.h"
#include "platform/process.h"
#include "platform/testing/tempdir.h"

namespace fs = std::filesystem;
using namespace varkon;
namespace vt = varkon::testing;
using browser::TMediaImport;
using browser::TMediumSource;
using varkon::testing::MakeObject;
using varkon::testing::TObjectRecipe;

namespace {

// Study UIDs. Series and object UIDs are made by adding suffixes, so kA + ".1.2" is the second
// object of series 1 in study A.
const std::string kA = "1.2.826.0.1.3680043.2.1125.35.1";
const std::string kB = "1.2.826.0.1.3680043.2.1125.35.2";
const std::string kC = "1.2.826.0.1.3680043.2.1125.35.3";

// Gives a recipe with its UIDs and numbers set. SR also gets a structured report class in place of
// the CT default; any other modality that needs its own class, such as PR, has to have it set by
// the caller.
TObjectRecipe Obj(const std::string& study, const std::string& series, const std::string& sop,
                const std::string& modality = "CT", const std::string& seriesNo = "1", const std::string& instNo = "1") {
    TObjectRecipe s;
    s.StudyUID = study;
    s.SeriesUID = series;
    s.SOPUID = sop;
    s.Modality = modality;
    s.SeriesNumber = seriesNo;
    s.InstanceNumber = instNo;
    if (modality == "SR") s.SOPClass = "1.2.840.10008.5.1.4.1.1.88.11";
    return s;
}

// Two studies: A with a CT series whose two files lie in different folders and an SR series,
// B with one MR object; and a text file that is no DICOM.
void MakeTwoStudyFolder(const fs::path& root) {
    // The two CT objects share one series UID although their folders differ, so they end up in one
    // series only if merging goes by UID and not by folder. In all there are five files, four of
    // them objects.
    MakeObject(root / "one" / "ct1.dcm", Obj(kA, kA + ".1", kA + ".1.1", "CT", "1", "1"));
    MakeObject(root / "two" / "deep" / "ct2.dcm", Obj(kA, kA + ".1", kA + ".1.2", "CT", "1", "2"));
    MakeObject(root / "two" / "sr.dcm", Obj(kA, kA + ".2", kA + ".2.1", "SR", "2", "1"));
    MakeObject(root / "mr.dcm", Obj(kB, kB + ".1", kB + ".1.1", "MR"));
    std::ofstream(root / "notes.txt") << "not a DICOM object\n";
}

// The network library that reads DICOMDIRs is the one the build lays into its program folder.
class LibraryFolder : public ::testing::Environment {
public:
    // Runs once before the first test, so the library folder is set by the time an import reads a
    // DICOMDIR.
    void SetUp() override { core::SetLibraryFolder((vt::binaryDir() / "dist").string() + "/"); }
};
// GoogleTest takes ownership of the environment and deletes it; the constant exists so that
// registration happens during static initialization, ahead of main.
const auto* const kLibraryFolder = ::testing::AddGlobalTestEnvironment(new LibraryFolder);

// An import with its dialogs replaced: messages are collected, the DICOMDIR question is counted
// and answered from a field, and the password comes from another field. Tests set these fields
// before calling List. The callbacks hold this object's address, so it must not be copied or
// moved. The header is declared before the import that points to it and is therefore destroyed
// after it.
struct Importer {
    core::THeaderClass header;
    TMediaImport import;
    std::vector<std::string> messages;
    int dicomDirAsked = 0;
    bool answerDicomDir = true;
    std::string password;  // empty: "Abbrechen"
    explicit Importer(const std::string& programFolder) {
        import.ProgramFolder = programFolder;
        import.Header = &header;
        import.Inform = [this](const std::string& t) { messages.push_back(t); };
        import.AskUseDicomDir = [this] {
            ++dicomDirAsked;
            return answerDicomDir;
        };
        import.AskPassword = [this](std::string& p) {
            // Returning false stands for a cancelled dialog, so an empty password cannot be tested
            // as a typed one.
            p = password;
            return !password.empty();
        };
    }
    // Leaves out the empty open slot at the end of the list. The pointers refer into StudyList and
    // hold only until that list changes.
    std::vector<const core::TStudyInfo*> Studies() const {
        std::vector<const core::TStudyInfo*> out;
        for (const auto& s : import.StudyList)
            if (!core::IsEmptyRecord(s)) out.push_back(&s);
        return out;
    }
};

TEST(FileSystemReader, MergesByStudyAndSeriesAcrossFolders) {
    vt::TempDir tmp{"fsread"};
    MakeTwoStudyFolder(tmp / "src");
    // Both settings of CheckEachFile have to give the same result for this folder, including the
    // skipped text file.
    for (bool check : {false, true}) {
        Importer im(tmp.str() + "/");
        im.import.CheckEachFile = check;
        // The study UID stands in the middle of the line, between other fields, and must still
        // mark study B as local.
        im.import.LocalIndexLines = {"x," + kB + ",rest"};
        im.import.List(TMediumSource::Folder, (tmp / "src").string());
        const auto st = im.Studies();
        ASSERT_EQ(st.size(), 2u) << "check " << check;
        EXPECT_EQ(im.import.StudyList.size(), 3u);  // the open slot stays last
        // The directory walk has no fixed order, so A and B are told apart by UID instead of
        // position. The series and the modality text below are accepted in either order for the
        // same reason.
        const core::TStudyInfo& a = st[0]->StudyInstanceUID == kA ? *st[0] : *st[1];
        const core::TStudyInfo& b = st[0]->StudyInstanceUID == kA ? *st[1] : *st[0];
        ASSERT_EQ(a.Series.size(), 2u);
        const auto& ct = a.Series[0].Modality == "CT" ? a.Series[0] : a.Series[1];
        EXPECT_EQ(ct.Images.size(), 2u);
        EXPECT_TRUE(a.ModalitiesInStudy == "CT\\SR" || a.ModalitiesInStudy == "SR\\CT") << a.ModalitiesInStudy;
        EXPECT_EQ(a.Source, "Filesystem");
        EXPECT_FALSE(a.Local);
        EXPECT_TRUE(b.Local);  // its UID is in a line of the local index
        EXPECT_EQ(im.import.MediumFileList.size(), 4u);
        // The folder list counts the text file as well, giving five; the medium list above holds
        // just the four objects that were read.
        EXPECT_EQ(im.import.MediumFolderFiles.size(), 5u);
        for (const auto& e : im.import.MediumFileList) EXPECT_EQ(e.find("notes.txt"), std::string::npos);
        EXPECT_TRUE(im.messages.empty());
    }
}

// Once an object of a new study meets a full list, later objects are refused too, even those of
// studies already listed. The caller still feeds in every file, so the reader itself has to
// remember that it stopped.
TEST(FileSystemReader, TheStudyCapStopsEveryLaterObject) {
    vt::TempDir tmp{"fscap"};
    // Order of the scan is the reader's order: the list is fed by hand here.
    std::vector<std::string> files;
    int n = 0;
    for (const std::string& study : {kA, kB, kC, kA, kB}) {
        const fs::path f = tmp / ("f" + std::to_string(n) + ".dcm");
        // The increment comes after the file name was built, so f0.dcm holds object number 1 and
        // f4.dcm object number 5.
        MakeObject(f, Obj(study, study + ".1", study + ".1." + std::to_string(++n)));
        files.push_back(f.string());
    }
    struct Case {
        int cap;
        size_t studies;
        size_t objects;
    };
    // The files belong to studies A, B, C, A, B. With cap 2, A and B go in, C is refused, and the
    // last two are dropped although their studies are listed: two objects. With cap 3 the three
    // studies fit, yet the fourth file is still refused: three objects. Cap -1 sets no limit, so
    // all five go in, and cap 0 admits none.
    for (const Case c : {Case{2, 2, 2}, Case{3, 3, 3}, Case{-1, 3, 5}, Case{0, 0, 0}}) {
        core::THeaderClass header;
        // The reader expects a list that already ends in an empty record, the open slot, so the
        // list starts with one instead of being empty.
        core::TarrStudyInfo list{core::TStudyInfo{}};
        std::vector<std::string> medium;
        browser::TStudyListReader r;
        r.StudyList = &list;
        r.ReadFileHeader = browser::HeaderFileReader(header);
        r.MaxStudies = c.cap;
        r.MediumFileList = &medium;
        for (const auto& f : files) r.AddObjectToStudyList(f, "Filesystem", browser::kAddFile);
        EXPECT_EQ(r.StudyCount(), c.studies) << "cap " << c.cap;
        EXPECT_EQ(medium.size(), c.objects) << "cap " << c.cap;
        EXPECT_TRUE(core::IsEmptyRecord(list.back()));
    }
}

// Checks the shape of the result rather than exact counts, since the set of samples depends on the
// installed pydicom: each study listed needs a series, each series an image, and the open slot
// must remain last.
TEST(FileSystemReader, BrokenAndForeignFilesLeaveTheListAsItWas) {
    // pydicom's sample files: odd encodings, truncated and deflated files, DICOMDIRs and
    // objects without a study UID. None may crash the reader or leave an entry without UID.
    const fs::path samples = vt::pydicomTestFiles();
    if (!fs::exists(samples)) GTEST_SKIP() << "no pydicom samples";
    Importer im(samples.string() + "/");
    im.answerDicomDir = false;
    im.import.List(TMediumSource::Folder, samples.string());
    EXPECT_GT(im.Studies().size(), 5u);
    for (const auto& s : im.import.StudyList) {
        if (core::IsEmptyRecord(s)) continue;
        EXPECT_FALSE(s.Series.empty());
        for (const auto& se : s.Series) EXPECT_FALSE(se.Images.empty());
    }
    EXPECT_TRUE(core::IsEmptyRecord(im.import.StudyList.back()));
    EXPECT_EQ(im.dicomDirAsked, 1);  // pydicom carries DICOMDIRs; "Nein" scans file by file
}

// A medium of four images and one presentation state in two studies, with a DICOMDIR whose numbers
// are then changed. The object files keep their own numbers, so a test can tell whether the order
// came from the directory records or from the files.
struct Medium {
    vt::TempDir tmp{"medium"};
    fs::path root() const { return tmp / "disc"; }
    Medium() {
        // Series numbers and instance numbers opposite to the medium's order.
        MakeObject(root() / "DIR1" / "IM1", Obj(kA, kA + ".2", kA + ".2.1", "CT", "2", "2"));
        MakeObject(root() / "DIR1" / "IM2", Obj(kA, kA + ".2", kA + ".2.2", "CT", "2", "1"));
        MakeObject(root() / "DIR2" / "IM1", Obj(kA, kA + ".1", kA + ".1.1", "CT", "1", "1"));
        MakeObject(root() / "DIR3" / "IM1", Obj(kB, kB + ".1", kB + ".1.1", "MR", "1", "1"));
        TObjectRecipe pr = Obj(kA, kA + ".9", kA + ".9.1", "PR", "9", "1");
        pr.SOPClass = "1.2.840.10008.5.1.4.1.1.11.1";
        pr.Extra = "(0008,0023) DA [20240105]\n(0008,0033) TM [101010]\n(0070,0080) CS [LABEL]\n"
                   "(0070,0081) LO [desc]\n(0070,0082) DA [20240105]\n(0070,0083) TM [101010]\n"
                   "(0070,0084) PN [Doe]\n";
        MakeObject(root() / "DIR4" / "PS1", pr);
        vt::MakeDicomDir(root(), {"DIR1/IM1", "DIR1/IM2", "DIR2/IM1", "DIR3/IM1", "DIR4/PS1"});
        // dcmmkdir orders records by number itself; renumbering two records in place (same
        // lengths, so the record offsets hold) gives a medium whose order is not the numbers'
        // order: the first series record (series 1 -> 7) and the second instance-1 record
        // (DIR1/IM2, instance 1 -> 3).
        std::string dir = vt::ReadBytes(root() / "DICOMDIR");
        // The pattern is the tag (0020,0011) in little endian, the VR IS, the length 2 and the
        // value "1 " padded to even length. The size 10 is passed because the text contains zero
        // bytes, and the literal is split so that the digit 1 is not read as part of the hex
        // escape. The value therefore starts at offset 8, which is the byte changed below.
        const std::string series1("\x20\x00\x11\x00IS\x02\x00" "1 ", 10);
        const std::string instance1("\x20\x00\x13\x00IS\x02\x00" "1 ", 10);
        const size_t s = dir.find(series1);
        // The first instance-1 record belongs to DIR2/IM1 in series 1, so the search restarts one
        // byte after it to reach DIR1/IM2.
        const size_t i = dir.find(instance1, dir.find(instance1) + 1);
        if (s == std::string::npos || i == std::string::npos) throw std::runtime_error("unexpected DICOMDIR");
        dir[s + 8] = '7';
        dir[i + 8] = '3';
        std::ofstream(root() / "DICOMDIR", std::ios::binary | std::ios::trunc) << dir;
    }
};

TEST(MediaImport, DicomDirIsListedSortedUnlessNoSortAndWithoutPresentationStates) {
    Medium m;
    for (bool noSort : {false, true}) {
        vt::TempDir prog{"prog"};
        // The file is empty; its presence in the program folder is what turns sorting off.
        if (noSort) std::ofstream(prog / "NoSort.cfg") << "";
        Importer im(prog.str() + "/");
        im.import.LocalIndexLines = {kB + ",x"};
        im.import.List(TMediumSource::Folder, m.root().string());
        EXPECT_EQ(im.dicomDirAsked, 1);
        EXPECT_TRUE(im.import.UsedDicomDir);
        const auto st = im.Studies();
        ASSERT_EQ(st.size(), 2u) << (im.messages.empty() ? "" : im.messages[0]);
        const core::TStudyInfo& a = *st[0];
        EXPECT_EQ(a.StudyInstanceUID, kA);
        ASSERT_EQ(a.Series.size(), 2u) << "the presentation state is not listed";
        std::vector<std::string> order;
        for (const auto& se : a.Series)
            for (const auto& i : se.Images) order.push_back(fs::relative(i.FileName, m.root()).string());
        // Record order is series 7 with DIR2/IM1, then series 2 with IM2 (instance 3) and IM1
        // (instance 2). Sorting puts series 2 before 7 and instance 2 before 3, which gives the
        // second list. The files' own numbers would give the first list, so the sort has to use
        // the numbers in the DICOMDIR.
        if (noSort)
            EXPECT_EQ(order, (std::vector<std::string>{"DIR2/IM1", "DIR1/IM2", "DIR1/IM1"}));
        else
            EXPECT_EQ(order, (std::vector<std::string>{"DIR1/IM1", "DIR1/IM2", "DIR2/IM1"}));
        EXPECT_TRUE(st[1]->Local);
        EXPECT_EQ(st[1]->Source, "Filesystem");
        EXPECT_EQ(im.import.MediumFileList.size(), 4u);
    }
}

TEST(MediaImport, DicomDirAnsweredNoIsScannedFileByFile) {
    Medium m;
    vt::TempDir prog{"prog"};
    Importer im(prog.str() + "/");
    im.answerDicomDir = false;
    im.import.List(TMediumSource::Folder, m.root().string());
    EXPECT_FALSE(im.import.UsedDicomDir);
    EXPECT_EQ(im.Studies().size(), 2u);
    // Every object the header reader takes (the presentation state is none), not the DICOMDIR.
    EXPECT_EQ(im.import.MediumFileList.size(), 4u);
    for (const auto& e : im.import.MediumFileList) EXPECT_EQ(e.find("DICOMDIR"), std::string::npos);
}

// The folder also holds a readable object, yet no study may appear: after the user has chosen the
// DICOMDIR, a failure is reported and the import does not fall back to scanning files.
TEST(MediaImport, DamagedDicomDirGivesItsMessage) {
    vt::TempDir tmp{"baddir"};
    MakeObject(tmp / "m" / "IM1", Obj(kA, kA + ".1", kA + ".1.1"));
    std::ofstream(tmp / "m" / "DICOMDIR", std::ios::binary) << std::string(300, '\x7f');
    Importer im(tmp.str() + "/");
    im.import.List(TMediumSource::Folder, (tmp / "m").string());
    EXPECT_EQ(im.messages, std::vector<std::string>{"Error while reading DicomDir"});
    EXPECT_TRUE(im.Studies().empty());
}

TEST(MediaImport, LiteModeUsesTheDiscBesideTheProgramOrScansItsFolder) {
    Medium m;
    Importer withDir(m.root().string() + "/");
    withDir.import.LiteMode = true;
    // The path given is ignored in lite mode: the medium is looked for in the program folder, and
    // its DICOMDIR is used without asking.
    withDir.import.List(TMediumSource::Disc, "/nowhere");
    EXPECT_EQ(withDir.dicomDirAsked, 0);
    EXPECT_TRUE(withDir.import.UsedDicomDir);
    EXPECT_EQ(withDir.Studies().size(), 2u);

    vt::TempDir prog{"liteprog"};
    MakeTwoStudyFolder(prog / "sub");
    Importer noDir(prog.str() + "/");
    noDir.import.LiteMode = true;
    noDir.import.List(TMediumSource::Disc, "/nowhere");
    EXPECT_FALSE(noDir.import.UsedDicomDir);
    EXPECT_EQ(noDir.Studies().size(), 2u);
}

TEST(MediaImport, MailAttachmentsAreScannedBelowAttach) {
    vt::TempDir prog{"mailprog"};
    MakeTwoStudyFolder(prog / "Attach" / "x");
    // Lies in the program folder but outside Attach; if the scan began one level too high, study C
    // would make three.
    MakeObject(prog / "elsewhere.dcm", Obj(kC, kC + ".1", kC + ".1.1"));
    Importer im(prog.str() + "/");
    im.import.List(TMediumSource::Mail, "/nowhere");
    EXPECT_EQ(im.Studies().size(), 2u);
}

// An encrypted medium: the objects under ".ENC" names, scrambled, and key.enc.
struct EncryptedMedium {
    vt::TempDir tmp{"encmedium"};
    fs::path root() const { return tmp / "enc"; }
    // Scrambles two objects of study A and one of study B, so a successful import shows two
    // studies. The names mix upper and lower case endings and lie at two folder depths. The
    // password contains a space and quotes, so it must be compared as a whole line.
    explicit EncryptedMedium(int keyLines) {
        MakeTwoStudyFolder(tmp / "plain");
        fs::create_directories(root() / "sub");
        const uint16_t key = core::CurrentScramblerSettings().FileKey;
        core::ScrambleFile((tmp / "plain" / "one" / "ct1.dcm").string(), (root() / "CT1.ENC").string(), key);
        core::ScrambleFile((tmp / "plain" / "two" / "deep" / "ct2.dcm").string(), (root() / "sub" / "CT1.enc").string(), key);
        core::ScrambleFile((tmp / "plain" / "mr.dcm").string(), (root() / "MR.ENC").string(), key);
        vt::MakeKeyFile(root() / "key.enc", "s3cret \"pw\"", keyLines);
    }
};

TEST(MediaImport, EncryptedMediumOpensWithItsPasswordAndIsNeverWritten) {
    struct Case {
        const char* what;
        int keyLines;
        std::string password;
        size_t studies;
        std::vector<std::string> messages;
    };
    // 27 lines is the shortest key file that holds the password, and a longer one must work as
    // well. A wrong password gives two messages, first its own and then the general failure. A key
    // file without a 27th line and a cancelled dialog give just the general failure. The
    // comparison is case-sensitive.
    const std::vector<Case> cases = {
        {"right password", 27, "s3cret \"pw\"", 2, {}},
        {"longer key file", 65, "s3cret \"pw\"", 2, {}},
        {"wrong password", 27, "s3cret", 0, {"Passwort falsch!", "Failed to decrypt data"}},
        {"case differs", 27, "S3CRET \"PW\"", 0, {"Passwort falsch!", "Failed to decrypt data"}},
        {"26-line key file", 26, "s3cret \"pw\"", 0, {"Failed to decrypt data"}},
        {"Abbrechen", 27, "", 0, {"Failed to decrypt data"}},
    };
    for (const Case& c : cases) {
        EncryptedMedium m(c.keyLines);
        // A read-only medium: nothing may be written onto it.
        for (const auto& e : fs::recursive_directory_iterator(m.root()))
            fs::permissions(e.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        // The walk above does not visit the root folder itself, so a file newly created directly
        // in it would show up here, in the digest.
        const std::string before = vt::FolderDigest(m.root());
        vt::TempDir prog{"encprog"};
        Importer im(prog.str() + "/");
        im.password = c.password;
        im.import.List(TMediumSource::Folder, m.root().string());
        EXPECT_EQ(im.Studies().size(), c.studies) << c.what;
        EXPECT_EQ(im.messages, c.messages) << c.what;
        EXPECT_EQ(im.import.Decrypted, c.studies > 0) << c.what;
        EXPECT_EQ(im.import.DecryptionFailed, c.studies == 0) << c.what;
        EXPECT_EQ(vt::FolderDigest(m.root()), before) << c.what << ": the medium changed";
        EXPECT_TRUE(fs::exists(m.root() / "key.enc")) << c.what;
        EXPECT_FALSE(fs::exists(m.root() / "key.txt")) << c.what;
        if (c.studies) {
            // The listed files are the decrypted copies in the work folder.
            for (const auto& e : im.import.MediumFileList)
                EXPECT_EQ(e.rfind(im.import.WorkFolder(), 0), 0u) << e;
        }
        // Write permission is needed again on the subfolder before its contents can be deleted.
        // The checks above use EXPECT and not ASSERT, so a failed one does not skip this step.
        for (const auto& e : fs::recursive_directory_iterator(m.root()))
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    }
}

TEST(MediaImport, WorkFolderGoesWithTheImport) {
    EncryptedMedium m(27);
    std::string work;
    {
        vt::TempDir prog{"encprog"};
        Importer im(prog.str() + "/");
        im.password = "s3cret \"pw\"";
        im.import.List(TMediumSource::Folder, m.root().string());
        // Copied out while the import still exists, because the folder is checked after the inner
        // block has destroyed it.
        work = im.import.WorkFolder();
        ASSERT_TRUE(fs::exists(work));
    }
    EXPECT_FALSE(fs::exists(work));
}

// The decrypted patient files go to a folder no other account can make first, enter or redirect:
// a name nobody can guess, of mode 0700, in the person's runtime folder when that is his and
// closed, else in his cache folder. The old predictable name, planted beforehand, is not used.
TEST(MediaImport, DecryptedFilesGoToAPrivateFolderOfTheirOwn) {
    EncryptedMedium m(27);
    vt::TempDir home{"enchome"};
    // The cache folder is deliberately not created: in the second case the import has to make it,
    // and its varkon subfolder, itself.
    const fs::path runtime = home.path() / "run", cache = home.path() / "cache";
    fs::create_directories(runtime);
    const fs::path planted = fs::temp_directory_path() / ("varkon-media-" + std::to_string(::getpid()));
    fs::create_directories(planted);
    struct Case {
        const char* what;
        fs::perms runtimeMode;
        fs::path expectedRoot;
    };
    // The first case leaves the runtime folder to its owner alone, so it is used. With mode 0755
    // others may read and enter it, and the import has to turn to the cache folder although the
    // runtime folder exists.
    const Case cases[] = {
        {"closed runtime folder", fs::perms::owner_all, runtime},
        {"runtime folder open to others", fs::perms(0755), cache / "varkon"},
    };
    const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    // Copied into a string because setenv may invalidate the pointer getenv returned. Later the
    // pointer serves only to tell an unset variable from an empty one.
    const std::string keptRuntime = oldRuntime ? oldRuntime : "";
    const char* oldCache = std::getenv("XDG_CACHE_HOME");
    const std::string keptCache = oldCache ? oldCache : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    for (const Case& c : cases) {
        fs::permissions(runtime, c.runtimeMode);
        vt::TempDir prog{"encprog"};
        Importer im(prog.str() + "/");
        im.password = "s3cret \"pw\"";
        im.import.List(TMediumSource::Folder, m.root().string());
        EXPECT_EQ(im.Studies().size(), 2u) << c.what;
        const fs::path work = im.import.WorkFolder();
        // The layout is root, then a folder whose name starts with varkon-media-, then the work
        // folder, so the root is two levels up.
        EXPECT_EQ(work.parent_path().parent_path(), c.expectedRoot) << c.what;
        EXPECT_EQ(work.parent_path().filename().string().rfind("varkon-media-", 0), 0u) << c.what;
        EXPECT_NE(work.parent_path(), planted) << c.what;
        // The mask also covers the set-user, set-group and sticky bits, so the mode must be
        // exactly 0700.
        EXPECT_EQ(fs::status(work).permissions() & fs::perms::all, fs::perms::owner_all) << c.what;
        for (const auto& e : im.import.MediumFileList) EXPECT_EQ(e.rfind(work.string(), 0), 0u) << e;
        EXPECT_TRUE(fs::is_empty(planted)) << c.what;
    }
    // Checked after the loop, since the second case is the one that creates this folder.
    EXPECT_EQ(fs::status(cache / "varkon").permissions() & fs::perms::all, fs::perms::owner_all);
    if (oldRuntime) ::setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    if (oldCache) ::setenv("XDG_CACHE_HOME", keptCache.c_str(), 1);
    else ::unsetenv("XDG_CACHE_HOME");
    fs::remove_all(planted);
}

// The whole last part of the path has to match: "key.enc.bak" does not count, nor does a folder
// named key.enc. Of two DICOMDIR files the later one in the list is returned, and the result is
// empty when there is none.
TEST(MediaImport, KeyAndDicomDirNamesAreFoundIgnoringCase) {
    EXPECT_TRUE(browser::HasKeyFile({"/a/x.dcm", "/m/KEY.Enc"}));
    EXPECT_FALSE(browser::HasKeyFile({"/a/key.enc.bak", "/key.enc/x"}));
    EXPECT_EQ(browser::FindDicomDirFile({"/a/DICOMDIR", "/b/dicomdir", "/c/DICOMDIR.bak"}), "/b/dicomdir");
    EXPECT_EQ(browser::FindDicomDirFile({"/a/x"}), "");
}

}  // namespace
