// The tag editor on a stored three-series study with the real dcmodify: what dcmdump reads
// back, the new study UID, hostile values, wrong formats, the work folder's leftovers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "browser/filesystem/reimport.h"
#include "browser/tag_editor/modify_form.h"
#include "browser/tag_editor/tag_editor_core.h"
#include "core/binding/dcm_base.h"
#include "core/header/header_class.h"
#include "core/helpers/files.h"
#include "core/translate/translation.h"
#include "platform/ini.h"
#include "core/localdb/pacs_database.h"
#include "dicom/uid.h"
#include "imageio/dicomdata.h"
#include "browser/filesystem/tests/media_fixtures.h"
#include "browser/worklist/tests/worklist_entry.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/dicom_charset.h"
#include "platform/process.h"
#include "platform/testing/person_names.h"
#include "platform/testing/tempdir.h"

namespace fs = std::filesystem;
using namespace varkon;
using namespace varkon::browser;
namespace vt = varkon::testing;
using namespace std::chrono_literals;

namespace {

const std::string kStudy = "1.2.826.0.1.3680043.2.1125.36.1";

std::string Dump(const std::string& file) {
    const auto r = platform::runProcess({"dcmdump", "+L", file}, 30s);
    return r.out;
}
core::TSeriesInfo SeriesWithUid(const std::string& uid) {
    core::TSeriesInfo s;
    s.SeriesInstanceUID = uid;
    return s;
}

std::string Value(const std::string& dump, const std::string& tag) {
    const size_t at = dump.find("\n" + tag);
    if (at == std::string::npos) return "<absent>";
    const size_t open = dump.find('[', at);
    const size_t eol = dump.find('\n', at + 1);
    if (open == std::string::npos || open > eol) return "";
    return dump.substr(open + 1, dump.rfind(']', eol) - open - 1);
}

// A store (database and image folders) holding one study with three series of two objects.
struct Store {
    vt::TempDir tmp{"tagedit"};
    std::string db() const { return tmp.str() + "/db/"; }
    std::string images() const { return tmp.str() + "/images/"; }
    std::string work() const { return tmp.str() + "/prog/Mod/"; }
    core::TpacsDatabaseClass database;
    std::vector<std::string> log;
    // extra: dump lines of every object (a character set, names); name: the patient's name.
    explicit Store(const std::string& extra = "", const std::string& name = "Doe^John") {
        fs::create_directories(db());
        fs::create_directories(images());
        database.DatabaseRoot = db();
        database.ImageRoot = images();
        database.OpenDatabaseFiles(db());
        database.SetImageRoot(images());
        for (int se = 1; se <= 3; ++se)
            for (int i = 1; i <= 2; ++i) {
                vt::TObjectRecipe s;
                s.StudyUID = kStudy;
                s.SeriesUID = kStudy + "." + std::to_string(se);
                s.SOPUID = s.SeriesUID + "." + std::to_string(i);
                s.SeriesNumber = std::to_string(se);
                s.InstanceNumber = std::to_string(i);
                s.Extra = "(0008,0080) LO [Old Institution]\n" + extra;
                s.PatientName = name;
                const fs::path f = tmp / "in" / (s.SOPUID + ".dcm");
                vt::MakeObject(f, s);
                EXPECT_TRUE(Register(f.string()));
            }
    }
    bool Register(const std::string& file) {
        return ReimportModifiedFile(database, file, false,
                                    [this](const std::string&, const std::string& t) { log.push_back(t); });
    }
    std::vector<std::string> StudyUIDs() {
        std::vector<std::string> uids;
        database.GetAllSUIDSInDB(uids);
        return uids;
    }
    size_t ObjectsBelow(const std::string& folder) {
        const auto f = core::FindFilesRecursive(folder + "*.dcm");
        return f ? f->size() : 0;
    }
    TModifyJob Job(const TModifyRows& rows, int level = kStudyLevel) {
        TModifyJob job;
        job.Level = level;
        job.Rows = rows;
        job.Path = images() + kStudy + "/*.dcm";
        job.WorkFolder = work();
        job.StagingFolder = images();
        job.RemoveFromIndex = [this] { database.DeleteStudy(kStudy); };
        job.Register = [this](const std::string& f) { return Register(f); };
        job.Log = [this](const std::string& s, const std::string& t) { log.push_back(s + ": " + t); };
        return job;
    }
};

core::TStudyInfo Listed() {
    core::TStudyInfo s;
    s.PatientName = "Doe, John";
    s.PatientID = "P1 ";
    s.PatientBirthDate = "01.01.1970";
    s.StudyDate = "05.01.2024";
    s.StudyDescription = "Old";
    s.StudyInstanceUID = kStudy;
    s.Local = true;
    return s;
}

TEST(TagEditor, StudyApplyRewritesEveryFileAndFilesItUnderTheNewUid) {
    Store store;
    core::TStudyInfo first;
    first.PatientSex = "M ";
    first.InstitutionName = "Old Institution";
    TModifyRows rows = StudyLevelRows(Listed(), first);
    EXPECT_EQ(rows[1].Value, "P1");
    EXPECT_EQ(rows[3].Value, "M");
    rows[0].Value = "M\xC3\xBCller, Hans";  // "Name, Vorname"
    rows[1].Value = "ID\" -i (0010,0010)=X";  // a quote and an option inside a value
    rows[2].Value = "02.03.1971";
    rows[4].Value = "31.12.2023";
    rows[5].Value = "Knee & Hip, left";
    rows[7].Value = "ACC-9";
    rows[8].Value = "New, Clinic";
    rows[6].Value = "Ref\" -i (0010,0010)=X";
    rows[9].Value = "";  // a new study UID
    CleanStudyRows(rows, [] { return dicom::MakeUID(1, "GenuineIntel"); });
    EXPECT_EQ(rows[0].Value, "M\xC3\xBCller^Hans");
    EXPECT_EQ(rows[5].Value, "Knee / Hip/ left");
    EXPECT_EQ(rows[8].Value, "New- Clinic");
    const std::string newUid = rows[9].Value;
    ASSERT_TRUE(dicom::IsValidUid(newUid)) << newUid;
    ASSERT_EQ(CheckRows(kStudyLevel, rows), "");

    const TModifyResult r = ApplyModification(store.Job(rows));
    EXPECT_EQ(r.Files, 6u);
    EXPECT_EQ(r.Registered, 6u);
    EXPECT_EQ(r.Kept, 0u);
    EXPECT_EQ(store.StudyUIDs(), std::vector<std::string>{newUid});
    EXPECT_EQ(store.ObjectsBelow(store.images() + newUid + "/"), 6u);
    EXPECT_FALSE(fs::exists(store.images() + kStudy));
    // The work folder is empty again.
    EXPECT_EQ(store.ObjectsBelow(store.work()), 0u);
    std::vector<std::string> series;
    store.database.GetAllSerInstUIDs(newUid, series);
    EXPECT_EQ(series.size(), 3u);

    const std::string d = Dump(store.images() + newUid + "/" + kStudy + ".2/" + kStudy + ".2.1.dcm");
    // Without a declaration the accented name is written in Latin-1 and the file says so.
    EXPECT_EQ(Value(d, "(0010,0010)"), "M\xFCller^Hans");
    EXPECT_EQ(Value(d, "(0008,0005)"), "ISO_IR 100");
    // The ID's "," became "-" in the cleaning; the quote and the option stay inside the value.
    EXPECT_EQ(Value(d, "(0010,0020)"), "ID\" -i (0010-0010)=X");
    EXPECT_EQ(Value(d, "(0010,0030)"), "19710302");
    EXPECT_EQ(Value(d, "(0008,0020)"), "20231231");
    EXPECT_EQ(Value(d, "(0008,1030)"), "Knee / Hip/ left");
    EXPECT_EQ(Value(d, "(0008,0090)"), "Ref\" -i (0010/0010)=X");
    EXPECT_EQ(Value(d, "(0008,0050)"), "ACC-9");
    EXPECT_EQ(Value(d, "(0008,0080)"), "New- Clinic");
    EXPECT_EQ(Value(d, "(0010,0040)"), "M");
    EXPECT_EQ(Value(d, "(0020,000d)"), newUid);
    EXPECT_EQ(Value(d, "(0020,000e)"), kStudy + ".2");  // the series keeps its UID
}

TEST(TagEditor, WrongRowsStopBeforeAnyFileMoves) {
    Store store;
    struct Case {
        int row;
        std::string value;
        std::string message;
    };
    const std::vector<Case> cases = {
        {2, "", "Patients Birth Date (0010,0030): wrong format!"},
        {2, "1970-01-01", "Patients Birth Date (0010,0030): wrong format!"},
        {4, "31.02.2024", "Study Date (0008,0020): wrong format!"},
        {9, "1.2.abc", "Study Instance UID (0020,000D): wrong format!"},
        {9, "../../etc", "Study Instance UID (0020,000D): wrong format!"},
        {9, "1." + std::string(70, '1'), "Study Instance UID (0020,000D): wrong format!"},
    };
    for (const Case& c : cases) {
        TModifyRows rows = StudyLevelRows(Listed(), {});
        rows[static_cast<size_t>(c.row)].Value = c.value;
        CleanStudyRows(rows, {});
        EXPECT_EQ(CheckRows(kStudyLevel, rows), c.message) << c.value;
    }
    // Through the dialog: the message, and every file where it was.
    TModifyDcmForm form;
    std::vector<std::string> shown;
    form.Inform = [&](const std::string& t) { shown.push_back(t); };
    form.WorkFolder = store.work();
    form.path = store.images() + kStudy + "/*.dcm";
    TModifyRows rows = StudyLevelRows(Listed(), {});
    rows[2].Value = "";
    form.SetRows(rows);
    form.Tag = 1;
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    EXPECT_EQ(shown, std::vector<std::string>{"Patients Birth Date (0010,0030): wrong format!"});
    EXPECT_EQ(store.ObjectsBelow(store.images() + kStudy + "/"), 6u);
    // In a German installation the rows and the message read German; the program keeps its keys.
    TModifyDcmForm german;
    core::TranslateComponents({&german}, platform::IniFile(std::string(VARKON_SOURCE_DIR) + "/Lang/DE.ini"));
    shown.clear();
    german.Inform = [&](const std::string& t) { shown.push_back(t); };
    german.WorkFolder = store.work();
    german.path = form.path;
    german.SetRows(rows);
    german.Tag = 1;
    EXPECT_EQ(german.ValueListEditor1->item(0, 0)->text().toStdString(), "Patientenname (0010,0010)");
    EXPECT_EQ(german.Rows()[0].Key, "Patients Name (0010,0010)");
    QTest::mouseClick(german.Button2, Qt::LeftButton);
    EXPECT_EQ(shown, std::vector<std::string>{"Geburtsdatum des Patienten (0010,0030): falsches Format!"});
    german.SetRows(SeriesLevelRows(SeriesWithUid(kStudy + ".1"), {}));
    EXPECT_EQ(german.ValueListEditor1->item(3, 0)->text().toStdString(), "K\xC3\xB6rperteil (0018,0015)");
    EXPECT_EQ(store.ObjectsBelow(store.images() + kStudy + "/"), 6u);
    // Series level: an empty series date is allowed, a wrong one is not.
    TModifyRows srows = SeriesLevelRows(SeriesWithUid(kStudy + ".1"), {});
    EXPECT_EQ(CheckRows(kSeriesLevel, srows), "");
    srows[4].Value = "yesterday";
    EXPECT_EQ(CheckRows(kSeriesLevel, srows), "Series Date (0008,0021): wrong format!");
}

TEST(TagEditor, FilesThatCannotBeFiledStayInTheWorkFolderAndEarlierLeftoversAreKept) {
    Store store;
    // What an apply killed half-way left behind.
    fs::create_directories(store.work() + "apply1-1");
    std::ofstream(store.work() + "apply1-1/left.dcm") << "left by an earlier apply";
    std::ofstream(store.work() + "stray.dcm") << "a file directly in Mod/";

    TModifyRows rows = StudyLevelRows(Listed(), {});
    CleanStudyRows(rows, {});
    TModifyJob job = store.Job(rows);
    // The rewritten files of series 1 fail, their backups file; series 3 fails both ways.
    job.Register = [&](const std::string& f) {
        if (f.find(kStudy + ".3.") != std::string::npos) return false;
        if (f.find(kStudy + ".1.") != std::string::npos && f.size() > 4 && f.substr(f.size() - 4) != ".bak")
            return false;
        return store.Register(f);
    };
    std::vector<std::string> notices;
    job.Inform = [&](const std::string& t) { notices.push_back(t); };
    const TModifyResult r = ApplyModification(job);
    EXPECT_EQ(r.Registered, 2u);
    EXPECT_EQ(r.FromBackup, 2u);
    EXPECT_EQ(r.Kept, 2u);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("2 file(s)"), std::string::npos);
    EXPECT_NE(notices[0].find(r.ApplyFolder), std::string::npos);
    EXPECT_TRUE(fs::exists(r.ApplyFolder + kStudy + ".3.1.dcm"));
    EXPECT_TRUE(fs::exists(r.ApplyFolder + kStudy + ".3.2.dcm"));
    EXPECT_EQ(vt::ReadBytes(store.work() + "apply1-1/left.dcm"), "left by an earlier apply");
    EXPECT_TRUE(fs::exists(store.work() + "stray.dcm"));
    EXPECT_NE(std::find(store.log.begin(), store.log.end(), "MODIFY PROCESS: Error: DICOM file could not be modified."),
              store.log.end());
    // Series 1 is filed from its backups, with the old values.
    EXPECT_EQ(Value(Dump(store.images() + kStudy + "/" + kStudy + ".1/" + kStudy + ".1.1.dcm"), "(0008,0080)"),
              "Old Institution");
}

TEST(TagEditor, RowsFromAnonymiseAndWorklist) {
    TModifyRows rows = StudyLevelRows(Listed(), {});
    std::mt19937 random(7);
    AnonymizeRows(rows, random);
    EXPECT_EQ(rows[0].Value.rfind("Anonymous^", 0), 0u);
    int a, b, c;
    char tail;
    EXPECT_EQ(std::sscanf(rows[1].Value.c_str(), "ANON-%d-%d-%d%c", &a, &b, &c, &tail), 3) << rows[1].Value;
    EXPECT_EQ(rows[7].Value, "1");

    core::TStudyInfo picked;
    picked.PatientName = "Smith, Ann";
    picked.PatientID = "W1";
    picked.StudyDescription = "Scheduled";
    picked.StudyInstanceUID = "1.2.3";
    picked.AccessionNumber = "";  // empty values never replace a row
    TWorklistTakeOver take;
    take.PatientName = take.StudyUID = take.Accession = true;
    TakeOverWorklist(rows, picked, take);
    EXPECT_EQ(rows[0].Value, "Smith, Ann");
    EXPECT_EQ(rows[1].Value.rfind("ANON-", 0), 0u);  // not checked
    EXPECT_EQ(rows[5].Value, "Old");
    EXPECT_EQ(rows[7].Value, "1");
    EXPECT_EQ(rows[9].Value, "1.2.3");
    CleanStudyRows(rows, {});
    EXPECT_EQ(rows[0].Value, "Smith^Ann");
}

TEST(TagEditor, ModifyButtonChoosesStudySeriesOrAMessage) {
    auto list = [] {
        core::TarrStudyInfo l(3);
        for (int i = 0; i < 2; ++i) {
            l[static_cast<size_t>(i)].StudyInstanceUID = "1.2." + std::to_string(i);
            l[static_cast<size_t>(i)].Local = true;
            l[static_cast<size_t>(i)].Series.resize(2);
            l[static_cast<size_t>(i)].Series[0].SeriesInstanceUID = "1.2.9.1";
            l[static_cast<size_t>(i)].Series[1].SeriesInstanceUID = "1.2.9.2";
        }
        return l;
    };
    struct Case {
        const char* what;
        std::function<void(core::TarrStudyInfo&)> prepare;
        int study, series;
        TModifyTarget expected;
    };
    const std::vector<Case> cases = {
        {"nothing selected", [](auto&) {}, -1, -1, TModifyTarget::Nothing},
        {"focused study row", [](auto&) {}, 1, -1, TModifyTarget::Study},
        {"two studies", [](auto& l) { l[0].Selection = core::kSelectStudy; }, 1, -1, TModifyTarget::TooMany},
        {"not local", [](auto& l) { l[1].Local = false; }, 1, -1, TModifyTarget::NotLocal},
        {"focused series row", [](auto& l) { l[0].Selection = core::kSelectSeries; }, 0, 1, TModifyTarget::Series},
        {"two series",
         [](auto& l) {
             l[0].Selection = core::kSelectSeries;
             l[0].Series[0].Selected = l[0].Series[1].Selected = true;
         },
         -1, -1, TModifyTarget::SeriesTooMany},
        {"series selection, none selected", [](auto& l) { l[0].Selection = core::kSelectSeries; }, -1, -1,
         TModifyTarget::Nothing},
    };
    for (const Case& c : cases) {
        core::TarrStudyInfo l = list();
        c.prepare(l);
        EXPECT_EQ(ChooseModifyTarget(l, c.study, c.series).Kind, c.expected) << c.what;
    }
    // The messages through the button.
    TModifyDcmForm form;
    TModifyButton button;
    button.Form = &form;
    std::vector<std::string> shown;
    button.Inform = [&](const std::string& t) { shown.push_back(t); };
    button.Exec = [](QDialog&) { return 0; };
    core::THeaderClass header;
    core::TarrStudyInfo two = list();
    two[0].Selection = two[1].Selection = core::kSelectStudy;
    button.Click(two, -1, -1, header);
    core::TarrStudyInfo remote = list();
    remote[0].Local = false;
    button.Click(remote, 0, -1, header);
    EXPECT_EQ(shown, (std::vector<std::string>{"Please select only one study or series.",
                                               "Option only available in local mode"}));
}

TEST(TagEditor, SeriesApplyChangesOnlyThatSeries) {
    Store store;
    imageio::DICOMdata first;
    first.Modality = "CT";
    core::TSeriesInfo listed;
    listed.SeriesInstanceUID = kStudy + ".2";
    listed.SeriesNumber = "2";
    TModifyRows rows = SeriesLevelRows(listed, first);
    rows[1].Value = "42";
    rows[7].Value = "Renamed \"series\"";
    rows[4].Value = "01.02.2024";
    ASSERT_EQ(CheckRows(kSeriesLevel, rows), "");
    TModifyJob job = store.Job(rows, kSeriesLevel);
    job.Path = store.images() + kStudy + "/" + kStudy + ".2/*.dcm";
    job.RemoveFromIndex = [&] { store.database.DeleteSeries(kStudy, kStudy + ".2"); };
    const TModifyResult r = ApplyModification(job);
    EXPECT_EQ(r.Registered, 2u);
    const std::string d = Dump(store.images() + kStudy + "/" + kStudy + ".2/" + kStudy + ".2.2.dcm");
    EXPECT_EQ(Value(d, "(0020,0011)"), "42");
    EXPECT_EQ(Value(d, "(0008,103e)"), "Renamed \"series\"");
    EXPECT_EQ(Value(d, "(0008,0021)"), "20240201");
    const std::string other = Dump(store.images() + kStudy + "/" + kStudy + ".1/" + kStudy + ".1.1.dcm");
    EXPECT_EQ(Value(other, "(0020,0011)"), "1");
    std::vector<std::string> series;
    store.database.GetAllSerInstUIDs(kStudy, series);
    EXPECT_EQ(series.size(), 3u);
}

// Every data set attribute of a file as dcmdump prints it, one line per tag (the file meta
// information, which records the writing program, left out).
std::map<std::string, std::string> DumpLines(const std::string& file) {
    std::map<std::string, std::string> lines;
    std::istringstream in(Dump(file));
    for (std::string l; std::getline(in, l);)
        if (l.size() > 11 && l[0] == '(' && l.rfind("(0002,", 0) != 0) lines[l.substr(0, 11)] = l;
    return lines;
}

// The names of each file under a folder as pydicom decodes them, "name|physician" per file.
std::vector<std::string> DecodedNames(const std::string& folder) {
    const std::string script =
        "import sys, glob, pydicom\n"
        "for f in sorted(glob.glob(sys.argv[1] + '/**/*.dcm', recursive=True)):\n"
        "    ds = pydicom.dcmread(f)\n"
        "    sys.stdout.buffer.write((str(ds.PatientName) + '|' + str(ds.ReferringPhysicianName) + '\\n').encode('utf-8'))\n";
    const auto r = platform::runProcess({"/usr/bin/python3", "-c", script, folder}, 60s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> out;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Types into a cell of the dialog's list as a person does: the cell's editor, the keys, Return.
void TypeIntoRow(TModifyDcmForm& form, int row, const QString& text) {
    QTableWidget* t = form.ValueListEditor1;
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    t->setFocus();
    t->setCurrentCell(row, 1);
    t->editItem(t->item(row, 1));
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    // Key by key with the character each key gives (accented ones as a keyboard layout sends them).
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(editor, &press);
        QApplication::sendEvent(editor, &release);
    }
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();  // the cell takes the text after the key
}

// The browser's list holding the store's study as a local study under `name`.
core::TarrStudyInfo ListedStudy(const std::string& name) {
    core::TarrStudyInfo list(1);
    list[0].StudyInstanceUID = kStudy;
    list[0].PatientName = name;
    list[0].Local = true;
    return list;
}

// The dialog and the Modify button on a store, the messages a person would see collected.
void WireToStore(TModifyDcmForm& form, TModifyButton& button, Store& store, std::vector<std::string>& shown) {
    form.WorkFolder = store.work();
    form.StagingFolder = [&store] { return store.images(); };
    form.RemoveFromIndex = [&store] { store.database.DeleteStudy(kStudy); };
    form.Register = [&store](const std::string& f) { return store.Register(f); };
    form.Inform = [&shown](const std::string& t) { shown.push_back(t); };
    button.Form = &form;
    button.ImageBoxFolder = store.images();
}

TEST(TagEditor, NamesInTheFilesCharacterSetSurviveAndOnlyTheChangedAttributeIsWritten) {
    const std::string u8Name = "Gon\xC3\xA7" "alves^Fran\xC3\xA7ois", u8Phys = "Wei\xC3\x9F^\xC5\x81ukasz";
    struct Case {
        const char* what;
        std::string charset;   // "" for none
        std::string name, physician;  // in the file's bytes
        int row;               // the row the person retypes
        QString typed;
        std::string tag;       // the attribute that changes
        std::string expectedBytes;    // what dcmdump shows of it afterwards
        std::string expectedCharset;  // (0008,0005) afterwards
        std::string decoded;   // "name|physician" as pydicom reads every file afterwards
    };
    const std::vector<Case> cases = {
        {"UTF-8 file, accession changed", "ISO_IR 192", u8Name, u8Phys, 7, "ACC-2", "(0008,0050)", "ACC-2",
         "ISO_IR 192", u8Name + "|" + u8Phys},
        {"UTF-8 file, name retyped", "ISO_IR 192", u8Name, u8Phys, 0, QString::fromUtf8("\xC5\x81ukasz^\xC5\xBB\xC3\xB3\xC5\x82\xC4\x87"),
         "(0010,0010)", "\xC5\x81ukasz^\xC5\xBB\xC3\xB3\xC5\x82\xC4\x87", "ISO_IR 192",
         "\xC5\x81ukasz^\xC5\xBB\xC3\xB3\xC5\x82\xC4\x87|" + u8Phys},
        {"Latin-1 file, accession changed", "ISO_IR 100", "Gon\xE7" "alves^Wei\xDF", "M\xFCller", 7, "ACC-2",
         "(0008,0050)", "ACC-2", "ISO_IR 100", "Gon\xC3\xA7" "alves^Wei\xC3\x9F|M\xC3\xBCller"},
        {"Latin-1 file, name retyped", "ISO_IR 100", "Gon\xE7" "alves^Wei\xDF", "M\xFCller", 0,
         QString::fromUtf8("Fran\xC3\xA7ois^Stra\xC3\x9F" "e"), "(0010,0010)", "Fran\xE7ois^Stra\xDF" "e", "ISO_IR 100",
         "Fran\xC3\xA7ois^Stra\xC3\x9F" "e|M\xC3\xBCller"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string extra = (c.charset.empty() ? "" : "(0008,0005) CS [" + c.charset + "]\n") +
                                  "(0008,0090) PN [" + c.physician + "]\n";
        Store store(extra, c.name);
        const std::string studyFolder = store.images() + kStudy + "/";
        const auto files = core::FindFilesRecursive(studyFolder + "*.dcm");
        ASSERT_TRUE(files && files->size() == 6u);
        std::map<std::string, std::map<std::string, std::string>> before;
        for (const std::string& f : *files) before[f] = DumpLines(f);

        // A list entry whose texts went through the 8-bit list (as a search gives them).
        core::TarrStudyInfo list = ListedStudy("cut ? name");
        TModifyDcmForm form;
        std::vector<std::string> shown;
        TModifyButton button;
        WireToStore(form, button, store, shown);
        QString nameShown;
        button.Exec = [&](QDialog&) {
            form.show();
            nameShown = form.ValueListEditor1->item(0, 1)->text();
            TypeIntoRow(form, c.row, c.typed);
            EXPECT_EQ(form.ValueListEditor1->item(c.row, 1)->text(), c.typed);
            QTest::mouseClick(form.Button2, Qt::LeftButton);
            return 0;
        };
        core::THeaderClass header;
        button.Click(list, 0, -1, header);
        EXPECT_TRUE(shown.empty()) << shown.front();
        // The dialog showed the name the file holds, not the list's text.
        EXPECT_EQ(nameShown.toStdString(), platform::DicomTextToUtf8(c.name, platform::ParseSpecificCharacterSet(c.charset)));
        EXPECT_EQ(form.LastResult.Registered, 6u);

        for (const auto& [file, lines] : before) {
            const auto after = DumpLines(file);
            ASSERT_FALSE(after.empty()) << file;
            for (const auto& [tag, line] : lines) {
                if (tag == c.tag) continue;
                EXPECT_EQ(after.count(tag) ? after.at(tag) : "<absent>", line) << file;
            }
            EXPECT_EQ(after.size(), lines.size()) << file;
            const std::string d = Dump(file);
            EXPECT_EQ(Value(d, c.tag), c.expectedBytes);
            EXPECT_EQ(Value(d, "(0008,0005)"), c.expectedCharset);
        }
        EXPECT_EQ(DecodedNames(studyFolder), std::vector<std::string>(6, c.decoded));
    }
}

TEST(TagEditor, AValueTheDeclaredSetCannotHoldTurnsTheFileIntoUtf8) {
    // A Latin-1 file and a file without a declaration that get a Polish name, and an ASCII-only
    // (ISO_IR 6) file that gets a German one: each becomes UTF-8 as a whole.
    const std::string polish = "\xC5\x81ukasz^\xC5\xBB\xC3\xB3\xC5\x82\xC4\x87";
    struct Case {
        std::string charset, name, physician;  // the file's declaration and bytes
        std::string nameShown, physicianUtf8;  // the dialog's text and pydicom's afterwards
        std::string typed;
    } cases[] = {
        {"ISO_IR 100", "Gon\xE7" "alves", "M\xFCller", "Gon\xC3\xA7" "alves", "M\xC3\xBCller", polish},
        {"", "Gon\xE7" "alves", "M\xFCller", "Gon\xC3\xA7" "alves", "M\xC3\xBCller", polish},
        {"ISO_IR 6", "Smith^Anna", "Smith^John", "Smith^Anna", "Smith^John", "M\xC3\xBCller^J\xC3\xBCrgen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        Store store((c.charset.empty() ? "" : "(0008,0005) CS [" + c.charset + "]\n") + "(0008,0090) PN [" +
                        c.physician + "]\n",
                    c.name);
        TModifyRows rows = *RowsOfFile(kStudyLevel, store.images() + kStudy + "/" + kStudy + ".1/" + kStudy + ".1.1.dcm");
        EXPECT_EQ(rows[0].Value, c.nameShown);
        EXPECT_EQ(rows[2].Value, "01.01.1970");  // a local date
        const TModifyRows loaded = rows;
        rows[0].Value = c.typed;
        TModifyJob job = store.Job(rows);
        job.Write = ChangedRows(loaded, rows);
        EXPECT_EQ(std::count(job.Write.begin(), job.Write.end(), true), 1);
        const TModifyResult r = ApplyModification(job);
        EXPECT_EQ(r.Registered, 6u);
        const std::string d = Dump(store.images() + kStudy + "/" + kStudy + ".3/" + kStudy + ".3.2.dcm");
        EXPECT_EQ(Value(d, "(0008,0005)"), "ISO_IR 192");
        EXPECT_EQ(Value(d, "(0010,0010)"), c.typed);
        EXPECT_EQ(Value(d, "(0008,0090)"), c.physicianUtf8);  // converted, not damaged
        EXPECT_EQ(DecodedNames(store.images() + kStudy), std::vector<std::string>(6, c.typed + "|" + c.physicianUtf8));
    }
}

// A file that declares Japanese code extensions keeps its declaration and its names' escapes:
// an ASCII value is written beside them; a value beyond ASCII, which this system cannot place
// between escapes, leaves every file as it was and says so.
TEST(TagEditor, CodeExtensionDeclarationsSurvive) {
    const std::string declared = "\\ISO 2022 IR 87";
    const std::string yamada = "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B";
    const std::string decoded = "Yamada^Tarou=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E|Sato";
    for (const bool accented : {false, true}) {
        SCOPED_TRACE(accented ? "accented name" : "accession");
        Store store("(0008,0005) CS [" + declared + "]\n(0008,0090) PN [Sato]\n", yamada);
        const std::string file = store.images() + kStudy + "/" + kStudy + ".1/" + kStudy + ".1.1.dcm";
        TModifyRows rows = *RowsOfFile(kStudyLevel, file);
        EXPECT_EQ(rows[0].Value, decoded.substr(0, decoded.find('|')));  // shown decoded, no escapes
        const std::string nameBefore = Value(Dump(file), "(0010,0010)");
        const std::string accessionBefore = Value(Dump(file), "(0008,0050)");
        const TModifyRows loaded = rows;
        if (accented)
            rows[0].Value = "M\xC3\xBCller^J\xC3\xBCrgen";
        else
            rows[7].Value = "ACC-2";
        TModifyJob job = store.Job(rows);
        job.Write = ChangedRows(loaded, rows);
        ApplyModification(job);
        const auto files = core::FindFilesRecursive(store.images() + kStudy + "/*.dcm");
        ASSERT_TRUE(files && files->size() == 6u);
        for (const std::string& f : *files) {
            const std::string d = Dump(f);
            EXPECT_EQ(Value(d, "(0008,0005)"), declared) << f;
            EXPECT_EQ(Value(d, "(0010,0010)"), nameBefore) << f;
            EXPECT_EQ(Value(d, "(0008,0050)"), accented ? accessionBefore : "ACC-2") << f;
        }
        EXPECT_EQ(DecodedNames(store.images() + kStudy), std::vector<std::string>(6, decoded));
        const bool told = std::any_of(store.log.begin(), store.log.end(), [&](const std::string& l) {
            return l.find("cannot be written in the character set") != std::string::npos;
        });
        EXPECT_EQ(told, accented);
    }
}

// The Korean patient (ISO 2022 IR 149, alphabetic=ideographic=phonetic) retyped from "Hong" to
// "HONG" in the dialog, and a Japanese one under "ISO 2022 IR 87" alone: every file keeps its declaration and dcmdump +U8 reads the whole new
// name, every other attribute as it was. Edits that cannot be written keep the dialog open with
// a message and touch no file: a value the declared set (one nobody knows) cannot hold, and a
// value whose stored bytes its declaration does not explain (its "?" would be written back).
TEST(TagEditor, KoreanNamesKeepTheirGroupsAndWhatCannotBeWrittenIsRefusedInTheDialog) {
    const vt::PersonNameCase& korean = vt::kKoreanPerson;
    const std::string hong = "HONG" + vt::kKoreanNameUtf8.substr(4);
    // Japanese under a declaration of one value, as some archives write it: the kanji come by
    // escape and are shown and written back whole.
    const std::string yamada = "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B";
    const std::string yamadaUtf8 = "Yamada^Tarou=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E";
    const std::string yamadaTyped = "YAMADA" + yamadaUtf8.substr(6);
    struct Case {
        const char* what;
        std::string charset, name;  // the file's declaration and name bytes
        int row;
        QString typed;
        std::string refusal;  // part of the message; "" when the edit is written
        std::string shown, written;  // the name as the dialog shows it and as the files then read
    } cases[] = {
        {"Korean name retyped", korean.charset, korean.stored, 0, QString::fromStdString(hong), "",
         vt::kKoreanNameUtf8, hong},
        {"Japanese name under one ISO 2022 value", "ISO 2022 IR 87", yamada, 0, QString::fromStdString(yamadaTyped), "",
         yamadaUtf8, yamadaTyped},
        {"set nobody knows", "ISO_IR 999", "Doe^John", 5, QString::fromUtf8("K\xC3\xA4se"),
         "(0008,1030): the new value cannot be written in the character set ISO_IR 999", "", ""},
        {"bytes without a set", korean.charset, "Hong\xFB\xF3^Gildong", 0, "Hong^Gildong",
         "(0010,0010): the file ", "", ""},
        // Kanji bytes before any escape are not read as kanji: writing them back would lose them.
        {"one ISO 2022 value, bytes without a set", "ISO 2022 IR 87", "Yamada\xBB\xB3", 0, "Yamada",
         "(0010,0010): the file ", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store store("(0008,0005) CS [" + c.charset + "]\n(0008,0090) PN [Ref^Doc]\n", c.name);
        const std::string studyFolder = store.images() + kStudy + "/";
        const auto files = core::FindFilesRecursive(studyFolder + "*.dcm");
        ASSERT_TRUE(files && files->size() == 6u);
        std::map<std::string, std::map<std::string, std::string>> before;
        std::map<std::string, std::string> bytes;
        for (const std::string& f : *files) before[f] = DumpLines(f), bytes[f] = vt::ReadBytes(f);

        core::TarrStudyInfo list = ListedStudy("");
        TModifyDcmForm form;
        std::vector<std::string> shown;
        TModifyButton button;
        WireToStore(form, button, store, shown);
        QString nameShown;
        bool stillOpen = false;
        button.Exec = [&](QDialog&) {
            form.show();
            nameShown = form.ValueListEditor1->item(0, 1)->text();
            TypeIntoRow(form, c.row, c.typed);
            QTest::mouseClick(form.Button2, Qt::LeftButton);
            stillOpen = form.isVisible();
            form.hide();
            return 0;
        };
        core::THeaderClass header;
        button.Click(list, 0, -1, header);
        if (c.refusal.empty()) {
            EXPECT_TRUE(shown.empty()) << shown.front();
            EXPECT_EQ(nameShown.toStdString(), c.shown);
            EXPECT_EQ(form.LastResult.Registered, 6u);
            for (const auto& [file, lines] : before) {
                const auto after = DumpLines(file);
                for (const auto& [tag, line] : lines)
                    if (tag != "(0010,0010)") EXPECT_EQ(after.count(tag) ? after.at(tag) : "<absent>", line) << file;
                EXPECT_EQ(after.size(), lines.size()) << file;
                if (c.charset.find('\\') == std::string::npos && c.charset.rfind("ISO 2022", 0) == 0) {
                    // DCMTK converts no lone ISO 2022 declaration: the bytes themselves, escapes included.
                    EXPECT_EQ(Value(Dump(file), "(0010,0010)"), "YAMADA" + yamada.substr(6)) << file;
                } else {
                    const auto u8 = platform::runProcess({"dcmdump", "+U8", "+P", "0010,0010", file}, 30s);
                    EXPECT_EQ(Value("\n" + u8.out, "(0010,0010)"), c.written) << file;
                }
                EXPECT_EQ(Value(Dump(file), "(0008,0005)"), c.charset) << file;
            }
            EXPECT_EQ(DecodedNames(studyFolder), std::vector<std::string>(6, c.written + "|Ref^Doc"));
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_NE(shown[0].find(c.refusal), std::string::npos) << shown[0];
            EXPECT_NE(shown[0].find("Nothing was changed."), std::string::npos) << shown[0];
            EXPECT_TRUE(stillOpen);
            EXPECT_EQ(form.LastResult.Files, 0u);
            for (const auto& [file, content] : bytes) EXPECT_EQ(vt::ReadBytes(file), content) << file;
            EXPECT_EQ(store.StudyUIDs(), std::vector<std::string>{kStudy});
        }
    }
}

// Modify > Worklist against DCMTK's wlmscpfs with entries in Latin-2, in Japanese with code
// extensions and in ASCII with three name components: the rows take the answer's own text, and
// every file then holds it whole, read back byte for byte (a Latin-1 file that cannot hold the
// letters becomes UTF-8), the name's components as the answer had them.
TEST(TagEditor, WorklistTakeOverWritesTheAnswersOwnText) {
    vt::TempDir wl{"tagedit-wl"};
    core::SetLibraryFolder((vt::binaryDir() / "dist").string() + "/");
    fs::create_directories(wl / "db" / "WLAE");
    std::ofstream(wl / "db" / "WLAE" / "lockfile") << "";
    struct Case {
        const char* what;
        vt::WorklistEntry entry;
        std::string name, description, charset;  // as every file then holds them
    } cases[] = {
        {"Latin-2", {"ISO_IR 101", "Dvo\xF8\xE1k^\xA3ukasz", "WL-101", "19700101", "M", "ACC-101", "1.2.826.0.1.3680043.2.1143.921", "P\xB3uca"},
         "Dvo\xC5\x99\xC3\xA1k^\xC5\x81ukasz", "P\xC5\x82uca", "ISO_IR 192"},
        {"Japanese", {"ISO 2022 IR 13\\ISO 2022 IR 87", "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B",
                      "WL-87", "19700101", "M", "ACC-87", "1.2.826.0.1.3680043.2.1143.922", "Hand"},
         "\xEF\xBE\x94\xEF\xBE\x8F\xEF\xBE\x80\xEF\xBE\x9E^\xEF\xBE\x80\xEF\xBE\x9B\xEF\xBD\xB3=\xE5\xB1\xB1\xE7\x94\xB0^"
         "\xE5\xA4\xAA\xE9\x83\x8E",
         "Hand", "ISO_IR 192"},
        {"ASCII, three components", {"", "Doe^John^Q", "WL-6", "19700101", "M", "ACC-6", "1.2.826.0.1.3680043.2.1143.923", "Hand"},
         "Doe^John^Q", "Hand", "ISO_IR 100"},
    };
    // The server answers in the set each entry declares (-csk), as a worklist server of that country does.
    for (const Case& c : cases) vt::WriteWorklistEntry(wl / "db" / "WLAE" / (c.entry.id + ".wl"), c.entry);
    vt::DcmtkPeer wlm({"wlmscpfs", "-csk", "-dfp", (wl / "db").string(), "{port}"});
    ASSERT_TRUE(wlm.running()) << wlm.output();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store store("(0008,0005) CS [ISO_IR 100]\n", "M\xFCller^Hans");
        core::TarrStudyInfo list = ListedStudy("M\xFCller, Hans");
        TModifyDcmForm form;
        std::vector<std::string> shown;
        TModifyButton button;
        WireToStore(form, button, store, shown);
        form.PickFromWorklist = [&] {
            TWorklistBrowserForm browser(&form);
            browser.Server = [&] { return TWorklistServer{"127.0.0.1", std::to_string(wlm.port()), "WLAE", "VARKON", ""}; };
            return vt::PickWorklistEntryById(browser, c.entry.id);
        };
        form.WorklistTakeOver = [] {
            TWorklistTakeOver t;
            t.PatientName = t.PatientID = t.Description = t.Accession = true;
            return t;
        };
        QString nameShown;
        button.Exec = [&](QDialog&) {
            form.show();
            QTest::mouseClick(form.WlBtn, Qt::LeftButton);
            nameShown = form.ValueListEditor1->item(0, 1)->text();
            QTest::mouseClick(form.Button2, Qt::LeftButton);
            form.hide();
            return 0;
        };
        core::THeaderClass header;
        button.Click(list, 0, -1, header);
        EXPECT_TRUE(shown.empty()) << shown.front();
        EXPECT_EQ(nameShown.toStdString(), c.name);
        EXPECT_EQ(form.LastResult.Registered, 6u);
        const auto files = core::FindFilesRecursive(store.images() + "*.dcm");
        ASSERT_TRUE(files && files->size() == 6u);
        for (const std::string& f : *files) {
            const std::string d = Dump(f);
            EXPECT_EQ(Value(d, "(0008,0005)"), c.charset) << f;
            EXPECT_EQ(Value(d, "(0010,0010)"), c.name) << f;
            EXPECT_EQ(Value(d, "(0008,1030)"), c.description) << f;
            EXPECT_EQ(Value(d, "(0010,0020)"), c.entry.id) << f;
            EXPECT_EQ(Value(d, "(0008,0050)"), c.entry.accession) << f;
        }
    }
}

TEST(TagEditor, NothingChangedTouchesNoFile) {
    Store store("(0008,0005) CS [ISO_IR 192]\n", "Gon\xC3\xA7" "alves");
    const std::string file = store.images() + kStudy + "/" + kStudy + ".1/" + kStudy + ".1.1.dcm";
    const std::string bytes = vt::ReadBytes(file);
    const TModifyRows rows = *RowsOfFile(kStudyLevel, file);
    TModifyJob job = store.Job(rows);
    job.Write = ChangedRows(rows, rows);
    const TModifyResult r = ApplyModification(job);
    EXPECT_EQ(r.Files, 0u);
    EXPECT_EQ(vt::ReadBytes(file), bytes);
}

}  // namespace
