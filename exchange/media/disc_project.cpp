/*
 * Puts chosen studies into a staging folder as a disc project, with DICOM objects under numbered
 * folders, optional HTML pages with pictures, viewer files and a DICOMDIR. Control runs through
 * Run: it takes text indexes into the study list, asks the local database for the series and their
 * entries, copies or converts the objects, then starts dcmmkdir in the target folder and compares
 * its DICOMDIR with the files on disk. The database object holds a current study, a current series
 * and a FullPaths switch, so the order of calls on it matters. Size estimates use the same study
 * list and index texts but write nothing. Target folders are joined to file names by plain
 * concatenation, so the helpers need a target that ends in "/"; Run adds it.
 */
#include "exchange/media/disc_project.h"
#include "platform/write_road.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/discpages/html_pages.h"
#include "core/header/header_class.h"
#include "index/dates.h"
#include "core/helpers/dialog_hooks.h"
#include "core/helpers/files.h"
#include "imageio/object_texts.h"
#include "platform/text1252.h"
#include "core/localdb/pacs_database.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace varkon::exchange {

using core::TarrStudyInfo;
using core::TStudyInfo;

// Addressed by position: Say falls back to entry 15 for a folder failure and entry 17 for a
// DICOMDIR failure, so inserting or reordering entries changes which text is shown.
const char* const kBurnMessages[18] = {
    "Windows CD cache folder is not empty, clean it?",
    "Project already contains data, append new data to the existing?",
    "CD already contains data, append new data to the existing?",
    "CD project creation finished.",
    "Close burn dialoge?",
    "Windows XP (only CD-R/RW)",
    "Olvet-VIEW (CD-R/RW + DVD-R/RW)",
    "CD validation error! See Process Logs for more information.",
    "Cleaning of cache folder failed, please do it manually before burning the next patient CD",
    "Data will not fit on medium !",
    "Please remove parts of the project or insert a disc with more free space.",
    "Please re-insert medium for disc verification",
    "Please wait until the burn process finished.",
    "CD already contains data. Multisession not yet suported.",
    "No report available for this study",
    "CD-Folder creation failed!",
    "CD-project creation aborted",
    "Error creating DICOMDIR. The DICOMDIR creation process failed because of DICOM-File incompliancy.\x93",
};

// Prefixes five zeros and keeps the last five characters: 7 becomes "000007" and then "00007". The
// result is five characters long, so only 0 to 99999 map to distinct texts; 123456 gives "23456".
std::string ZeroPad5(int64_t number) {
    const std::string s = "00000" + std::to_string(number);
    return s.substr(s.size() - 5);
}

// A file that cannot be measured counts as 0 bytes, so an estimate goes on without it instead of
// failing.
int64_t FileSizeOf(const std::string& fileName) {
    std::error_code ec;
    const auto n = fs::file_size(fileName, ec);
    return ec ? 0 : static_cast<int64_t>(n);
}

// Packs local time into a DOS date and time. For 2024-01-15 10:30:20 the date is 44<<9 | 1<<5 | 15
// = 22575 and the time is 10<<11 | 30<<5 | 10 = 21450, giving "DCM_1479496650". Two calls within
// the same two-second step give the same ID.
std::string MakeFileSetID(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_year counts from 1900, so subtracting 80 gives years since 1980, the DOS epoch; earlier
    // years are clamped to 0. From 2044 on the year offset is 64 or more, which sets the top bit
    // and makes the signed number negative.
    const uint32_t date = (uint32_t(std::max(0, tm.tm_year - 80)) << 9) | (uint32_t(tm.tm_mon + 1) << 5) |
                          uint32_t(tm.tm_mday);
    // Seconds are halved because the DOS form has five bits for them, so 20 and 21 both become 10.
    const uint32_t time = (uint32_t(tm.tm_hour) << 11) | (uint32_t(tm.tm_min) << 5) | uint32_t(tm.tm_sec / 2);
    // The pair is one signed 32-bit number, as the DOS form is kept.
    const int32_t v = static_cast<int32_t>((date << 16) | time);
    return "DCM_" + std::to_string(v);
}

namespace {

// The cast to unsigned char is needed: toupper is undefined for negative values, which bytes above
// 0x7F would give where char is signed.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string withExtension(const std::string& name, const std::string& ext) {
    const size_t dot = name.find_last_of('.');
    const size_t slash = name.find_last_of('/');
    // A dot before the last slash belongs to a folder name, so "a.b/file" gets the extension
    // appended, while "a.b/file.htm" has its own replaced.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ext;
    return name.substr(0, dot) + ext;
}

// Success is judged by whether the folder exists afterwards. create_directories returns false for
// a folder that was already there, so its result would be the wrong test.
bool makeFolder(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
}

bool copyOver(const std::string& from, const std::string& to) {
    return platform::CopyWhole(from, to) == 0;
}

// Turns a selection text into a valid list index, or -1. "3" gives 3 when the list has more than
// three studies; "3x" fails because stoi used only one character; empty or overflowing text makes
// stoi throw and also ends as -1. Callers skip such entries.
int selectedIndex(const std::string& text, size_t count) {
    int v = -1;
    try {
        size_t used = 0;
        v = std::stoi(text, &used);
        if (used != text.size()) return -1;
    } catch (...) {
        return -1;
    }
    return (v >= 0 && static_cast<size_t>(v) < count) ? v : -1;
}

// Series of the study to take: all (index order) for a whole study, else the marked ones.
std::vector<std::string> seriesToTake(const TStudyInfo& st, core::TpacsDatabaseClass& db) {
    // The order of this list matters: Run numbers the SER folders by position in it.
    std::vector<std::string> out;
    if (st.Selection == core::kSelectStudy) {
        db.GetAllSerInstUIDs(st.StudyInstanceUID, out);
    } else {
        for (const auto& s : st.Series)
            if (s.Selected && !s.SeriesInstanceUID.empty()) out.push_back(s.SeriesInstanceUID);
    }
    return out;
}

// Works on the text alone, so links are not resolved and the file need not exist. Paths are
// comparable only when both sides went through it: "a//b/./c" becomes "a/b/c". A trailing slash is
// kept, which the folder prefixes in CheckDiscContent rely on.
std::string norm(const std::string& p) { return fs::path(p).lexically_normal().string(); }

// A study's patient name and ID in UTF-8: its own texts where the list holds them, else the 8-bit
// fields (which lose the letters their code page lacks).
std::string OwnName(const TStudyInfo& st) {
    return st.Own.PatientName.empty() ? platform::cp1252ToUtf8(st.PatientName) : core::FormatPersonName(st.Own.PatientName);
}
std::string OwnID(const TStudyInfo& st) {
    return st.Own.PatientID.empty() ? platform::cp1252ToUtf8(st.PatientID) : st.Own.PatientID;
}

}  // namespace

// Lists a study's files in one of two ways. A whole study is searched on disk below the image box
// folder, so each file appears once; a partial one comes from the database's series lists, where a
// multi-frame object appears once per frame with a "#FRM" suffix. The second way leaves the
// database set to this study and the last series tried.
std::vector<std::string> StudyFilesForDisc(const TStudyInfo& st, core::TpacsDatabaseClass& db,
                                           const std::string& imageBoxFolder) {
    std::vector<std::string> files;
    if (st.Selection == core::kSelectStudy) {
        if (auto found = core::FindFilesRecursive(imageBoxFolder + st.StudyInstanceUID + "/*.dcm")) {
            // The search pattern matches names only, so a folder whose name ends in ".dcm" has to
            // be dropped here.
            for (auto& f : *found)
                if (fs::is_regular_file(f)) files.push_back(f);
        }
        return files;
    }
    // The study has to be selected before its series are. When it cannot be, the list stays empty.
    if (!db.SetStudyInstanceUID(st.StudyInstanceUID)) return files;
    // The switch belongs to the caller's database object, so it is put back after the loop. Full
    // paths are wanted here because EstimateProject opens the entries directly to measure them.
    const bool keep = db.FullPaths;
    db.FullPaths = true;
    for (const auto& s : st.Series) {
        if (!s.Selected || !db.SetSeriesInstanceUID(s.SeriesInstanceUID)) continue;
        files.insert(files.end(), db.SeriesFiles.begin(), db.SeriesFiles.end());
        files.insert(files.end(), db.SeriesOtherFiles.begin(), db.SeriesOtherFiles.end());
    }
    db.FullPaths = keep;
    return files;
}

// Gives one row per usable index and sums the rows into sizes for the parts of the disc. Indexes
// that do not parse or lie outside the list are left out without an error, so there can be fewer
// rows than selections.
ProjectEstimate EstimateProject(const TarrStudyInfo& studies, const std::vector<std::string>& selectedIndexes,
                                core::TpacsDatabaseClass& db, const std::string& imageBoxFolder) {
    ProjectEstimate e;
    int total = 0;
    for (const auto& text : selectedIndexes) {
        const int i = selectedIndex(text, studies.size());
        if (i < 0) continue;
        const TStudyInfo& st = studies[static_cast<size_t>(i)];
        const auto files = StudyFilesForDisc(st, db, imageBoxFolder);
        int64_t bytes = 0;
        std::set<std::string> counted;  // a multi-frame object is listed once per frame
        for (const auto& f : files) {
            // Cuts the frame suffix: "x.dcm#FRM1" and "x.dcm#FRM2" both become "x.dcm" and the
            // file is measured once. Without a suffix find gives npos and the whole text is kept.
            const std::string file = f.substr(0, f.find("#FRM"));
            if (counted.insert(file).second) bytes += FileSizeOf(file);
        }
        // The image count is the length of the file list, so frames listed singly count singly
        // although their bytes count once. The size is rounded to whole MB: a study of 0.4 MB
        // shows as 0.
        ProjectRow r{OwnName(st), OwnID(st), st.StudyDate, st.StudyInstanceUID,
                     static_cast<int>(files.size()),
                     static_cast<int>(std::nearbyint(double(bytes) / 1024.0 / 1024.0))};
        e.TotalImageCount += r.Images;
        total += r.SizeMB;
        e.Rows.push_back(r);
    }
    // The sums use the rounded row sizes and integer division. A total of 300 MB gives 60 MB for
    // the web pages and 320 MB for the DICOM part; a total of 4 MB gives 0 for the pages.
    e.WebSizeMB = total * 20 / 100;
    e.ViewerSizeMB = 5;
    e.DicomSizeMB = total + 20;
    return e;
}

// Builds a block of UTF-8 lines for each study that has an instance UID. The labels from say are
// taken as cp1252 and converted here, as are the 8-bit fields; texts in Own are used unconverted,
// because a second conversion would garble them.
std::vector<std::string> ContentSheetLines(const TarrStudyInfo& disc, const std::function<std::string(DiscText)>& say) {
    std::vector<std::string> lines;
    const auto label = [&](DiscText t) { return platform::cp1252ToUtf8(say(t)); };
    const std::string rule(111, '-');
    for (const auto& st : disc) {
        if (st.StudyInstanceUID.empty()) continue;
        lines.push_back(rule);
        lines.push_back(label(DiscText::SheetStudyFrom) + " " + platform::cp1252ToUtf8(st.StudyDate));
        lines.push_back(rule);
        lines.push_back("  " + label(DiscText::SheetId) + " " + OwnID(st));
        lines.push_back("  " + label(DiscText::SheetName) + " " + OwnName(st));
        lines.push_back("  " + label(DiscText::SheetBirthDate) + " " + platform::cp1252ToUtf8(st.PatientBirthDate));
        lines.push_back("  " + label(DiscText::SheetDescription) + " " +
                        (st.Own.StudyDescription.empty() ? platform::cp1252ToUtf8(st.StudyDescription)
                                                         : st.Own.StudyDescription));
        // Collects modalities in series order, joined by a backslash. Series with CT, MR and CT
        // give "CT\MR", because the third is already found in the text.
        std::string mods;
        int images = 0;
        bool first = true;
        for (const auto& s : st.Series) {
            // An entry with neither UID nor images is an unused slot and must not set the first
            // modality.
            if (s.SeriesInstanceUID.empty() && s.Images.empty()) continue;
            if (first) {
                mods = s.Modality;
                first = false;
            } else if (mods.find(s.Modality) == std::string::npos) {
                mods += "\\" + s.Modality;
            }
            for (const auto& im : s.Images)
                if (!im.FileName.empty()) ++images;
        }
        lines.push_back("  " + label(DiscText::SheetModality) + " " + platform::cp1252ToUtf8(mods));
        lines.push_back("  " + label(DiscText::SheetImages) + " " + std::to_string(images));
        lines.push_back("");
    }
    return lines;
}

// Compares the files the DICOMDIR lists with those below DICOM/, in one direction per call. With
// at least as many files on disk as listed it reports files missing from the DICOMDIR; with fewer
// it reports listed files missing from the folder. With 3 on disk and 2 listed, only NotInDicomdir
// can be filled. An empty onlyBelow means that everything is compared.
ContentCheck CheckDiscContent(const TarrStudyInfo& disc, const std::string& target,
                              const std::vector<std::string>& onlyBelow) {
    ContentCheck c;
    std::vector<std::string> folders;
    // The added slash makes the prefix end at a folder boundary, so a folder does not also match a
    // sibling whose longer name starts the same way.
    for (const auto& f : onlyBelow) folders.push_back(norm(f + "/"));
    auto wanted = [&](const std::string& file) {
        if (folders.empty()) return true;
        return std::any_of(folders.begin(), folders.end(),
                           [&](const std::string& f) { return file.compare(0, f.size(), f) == 0; });
    };
    std::vector<std::string> expected, actual;
    for (const auto& st : disc)
        for (const auto& s : st.Series)
            for (const auto& im : s.Images)
                if (!im.FileName.empty() && wanted(norm(im.FileName))) expected.push_back(norm(im.FileName));
    if (auto found = core::FindFilesRecursive(target + "DICOM/*")) {
        for (auto& f : *found)
            if (fs::is_regular_file(f) && wanted(norm(f))) actual.push_back(norm(f));
    }
    // The sets serve only for lookup; the choice of direction below uses the list sizes, where
    // repeated names still count.
    const std::set<std::string> exp(expected.begin(), expected.end()), act(actual.begin(), actual.end());
    if (actual.size() >= expected.size()) {
        for (const auto& f : actual)
            if (!exp.count(f)) c.NotInDicomdir.push_back(f);
    } else {
        for (const auto& f : expected)
            if (!act.count(f)) c.NotInFolder.push_back(f);
    }
    return c;
}

// Counts the entries directly inside DICOM/, but only when a DICOMDIR exists; without one the
// answer is 0 even if folders are there. Given to Run as studyOffset, a count of 2 makes the first
// new folder S00003. A read error ends the loop with the count reached so far.
int CountProjectStudies(const std::string& target) {
    std::error_code ec;
    if (!fs::exists(target + "DICOMDIR", ec)) return 0;
    int n = 0;
    for (fs::directory_iterator it(target + "DICOM", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

// The comparison is strict: a message with minLevel 2 appears from log level 3 on. Run's error
// messages go to Hooks.Log directly and so do not depend on the level.
void TDiscProject::log(int minLevel, const std::string& source, const std::string& text) {
    if (Settings.LogLevel > minLevel && Hooks.Log) Hooks.Log(source, text);
}

std::string TDiscProject::Say(DiscText t) const {
    // An empty text from the hook counts as no translation and falls through to the English one.
    if (Hooks.Text)
        if (std::string s = Hooks.Text(t); !s.empty()) return s;
    switch (t) {
        case DiscText::Preparing: return "Preparing project data..";
        case DiscText::CdFolderFailed: return kBurnMessages[15];
        case DiscText::FolderNotMade: return "could not be created!";
        case DiscText::NotInDicomdir:
            return "DICOMDIR - CD-Content missmatch! Some files could not be included into the DICOMDIR.";
        case DiscText::NotCopied: return "DICOMDIR - CD-Content missmatch! Some files could not be copied to CD.";
        case DiscText::AffectedObjects: return "Affect objects are:";
        case DiscText::DicomdirFailed: return kBurnMessages[17];
        case DiscText::SheetStudyFrom: return "STUDY from";
        case DiscText::SheetId: return "ID =";
        case DiscText::SheetName: return "Name =";
        case DiscText::SheetBirthDate: return "Date Of Birth =";
        case DiscText::SheetDescription: return "Study Description =";
        case DiscText::SheetModality: return "Study Modality =";
        case DiscText::SheetImages: return "Number of Images =";
    }
    // Reached only for a value the switch does not list; a new DiscText needs its own case above,
    // or it shows as empty text.
    return {};
}

// A configured program comes first and is returned as it is, then a dcmmkdir in the program
// folder, and last the bare name, which leaves finding it to whatever starts the process.
std::string TDiscProject::DcmmkdirPath() const {
    if (!Settings.DcmmkdirProgram.empty()) return Settings.DcmmkdirProgram;
    const std::string own = Settings.ProgramFolder + "dcmmkdir";
    std::error_code ec;
    if (!Settings.ProgramFolder.empty() && fs::is_regular_file(own, ec)) return own;
    return "dcmmkdir";
}

std::vector<std::string> TDiscProject::DcmmkdirArguments(const std::string& target) const {
    std::vector<std::string> a{DcmmkdirPath()};
    std::error_code ec;
    // An existing DICOMDIR is extended (+A) without a backup copy (-nb) instead of being replaced,
    // so earlier studies stay listed. The test looks at the disk at the time of the call, so a
    // used disc's DICOMDIR has to be in the target before this runs.
    if (fs::exists(target + "DICOMDIR", ec)) {
        a.push_back("+A");
        a.push_back("-nb");
    }
    // -Nxc keeps compressed objects in the general-purpose profile; only DICOM/ is scanned, so
    // pages and pictures never reach the tool. +I fills a record's missing Study Date, Study ID
    // or Patient ID (from the object's other dates, or made up): without it an object lacking
    // them, a report among them, is on the disc but not in its DICOMDIR.
    a.insert(a.end(), {"+F", FileSetID, "-Nxc", "+I", "+r", "DICOM"});
    return a;
}

// Source files that do not exist are skipped and copy failures are not reported, so the caller has
// to look at the target to learn what arrived, as Run does with onDisc.
void TDiscProject::copyViewerFiles(const std::string& target) {
    const std::string& pf = Settings.ProgramFolder;
    std::error_code ec;
    auto optional = [&](const std::string& from, const std::string& to) {
        if (fs::is_regular_file(pf + from, ec)) copyOver(pf + from, target + to);
    };
    // The libraries the disc viewer loads at run time.
    for (const char* lib : {"libzondra.so", "libolvet.so", "libcodec.so", "libj2k.so"}) optional(lib, lib);
    optional("ReadMe.htm", "ReadMe.htm");
    optional("README.TXT", "README.TXT");
    optional(Settings.ViewerName + ".ini", Settings.ViewerName + ".ini");
    optional("CD-Viewer-Manual.pdf", "MANUAL.PDF");
    optional("windows.txt", "windows.txt");
    optional("OverlayMapping.script", "OM.CFG");
    const std::string program = Settings.WorkstationProgram.empty() ? pf + "varkon" : Settings.WorkstationProgram;
    if (fs::is_regular_file(program, ec)) {
        const std::string to = target + Settings.ViewerName;
        // Execute permission is added for owner, group and others, so that the copy can be started
        // by whoever opens the disc; the other permission bits are left alone.
        if (copyOver(program, to))
            fs::permissions(to, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                            fs::perm_options::add, ec);
    }
    if (Settings.Autorun) {
        platform::WriteWhole(target + "autorun.inf", "[autorun]\r\nopen=" + Settings.ViewerName + "\r\n");
    }
    optional("custom.ini", "custom.ini");
}

// Exceptions do not leave this method: they end up in Error. Completed is set only when the run
// reaches its end, which includes a run where no DICOMDIR was found, so a caller has to look at
// DicomdirMade as well. An early return leaves what was already written in the target.
DiscProjectResult TDiscProject::Run(const TarrStudyInfo& studies, const std::vector<std::string>& selectedIndexes,
                                    core::TpacsDatabaseClass& db, const std::string& targetIn, int studyOffset,
                                    const std::string& existingIndex) {
    DiscProjectResult r;
    try {
        std::string target = targetIn;
        if (!target.empty() && target.back() != '/') target += '/';
        r.Target = target;
        // The ID is kept in the member, so a value set beforehand is respected and later runs of
        // the same object use the same one.
        if (FileSetID.empty()) FileSetID = MakeFileSetID(std::time(nullptr));
        if (Hooks.Step) Hooks.Step(Say(DiscText::Preparing));
        for (const char* sub : {"DICOM/", "IHE_PDI/", "REPORTS/"}) makeFolder(target + sub);
        if (target.empty() || !fs::is_directory(target)) {
            r.Error = Say(DiscText::CdFolderFailed);
            core::ShowInformation(r.Error);
            return r;
        }
        // The banner and the viewer's files first: the pages link only what the disc then holds.
        std::error_code ec;
        if (fs::is_regular_file(Settings.ProgramFolder + "Institution.bmp", ec) && Hooks.SaveBanner)
            Hooks.SaveBanner(Settings.ProgramFolder + "Institution.bmp", target + "IHE_PDI/BANNER.JPG");
        if (Settings.Viewer) copyViewerFiles(target);
        // Gives the name back if the file is in the target and an empty text otherwise, which is
        // how the page object learns that there is nothing to link.
        auto onDisc = [&](const std::string& file) { return fs::is_regular_file(target + file, ec) ? file : std::string(); };
        const bool web = Settings.WebContent;
        core::THtmlPageClass page;
        page.InstitutionText = platform::cp1252ToUtf8(Settings.InstitutionInformation);
        page.ViewerLink = onDisc(Settings.ViewerName);
        page.ManualFile = onDisc("MANUAL.PDF");
        page.ReadmeFile = onDisc("README.TXT");
        if (web) {
            page.BannerFile = onDisc("IHE_PDI/BANNER.JPG").empty() ? "" : "BANNER.JPG";
            std::string index = existingIndex;
            // A caller's index comes first, then an upper-case file in the target, then the
            // lower-case name. Whichever is used, the page is saved as INDEX.HTM at the end.
            if (index.empty()) index = fs::exists(target + "INDEX.HTM") ? target + "INDEX.HTM" : target + "index.htm";
            page.BeginIndexPage(index);
        }
        int position = 0;
        // The total is passed as -1 while objects are being processed; a real total comes only
        // with the closing call.
        if (Hooks.Progress) Hooks.Progress(0, -1);
        std::string previousID;
        std::vector<std::string> sessionFolders;  // the study folders this run writes
        for (size_t p = 0; p < selectedIndexes.size(); ++p) {
            const int si = selectedIndex(selectedIndexes[p], studies.size());
            if (si < 0) continue;
            const TStudyInfo& st = studies[static_cast<size_t>(si)];
            // The number follows the position in the selection, not the count of studies written.
            // With an offset of 2, the third selection gives S00005, and a skipped index leaves a
            // gap.
            const std::string S = ZeroPad5(studyOffset + static_cast<int64_t>(p) + 1);
            sessionFolders.push_back(target + "DICOM/S" + S);
            // The patient as the study's objects spell him: the list's 8-bit text has "?" for each
            // letter it lacks, so two IDs that differ only there would be one patient, and a Thai
            // or Greek name would be all "?" on the pages.
            std::vector<imageio::ObjectText> own;
            const bool ownRead = imageio::ReadSourceTextsBelow(Settings.ImageBoxFolder + st.StudyInstanceUID, own);
            // The leading \x01 keeps an ID read from the objects apart from one taken from the
            // list, so the two kinds do not compare equal even when their letters do.
            const std::string patientKey =
                ownRead ? "\x01" + imageio::ObjectTextValue(own, 0x0010, 0x0020) : st.PatientID;
            // Only neighbouring studies are compared, so the selection order decides the grouping:
            // patients A, A, B, A give three sections. The test on p is needed because previousID
            // starts empty and would match a first patient without an ID.
            const bool newPatient = !(p > 0 && patientKey == previousID);
            previousID = patientKey;
            std::string dateText = st.StudyDate.empty() ? std::string() : " from " + st.StudyDate;
            if (web) {
                const std::string ownName = ownRead ? imageio::ObjectTextValue(own, 0x0010, 0x0010) : std::string();
                const std::string name =
                    ownName.empty() ? platform::cp1252ToUtf8(st.PatientName) : core::FormatPersonName(ownName);
                if (newPatient) page.AddPatientSection(name, st.PatientBirthDate);
                page.AddStudyEntry(dateText, "IHE_PDI/S" + S + ".htm");
                page.BeginStudyPage(target + "IHE_PDI/S" + S + ".htm",
                                    platform::cp1252ToUtf8(st.ModalitiesInStudy + " from " + st.StudyDate));
            }
            db.SetStudyInstanceUID(st.StudyInstanceUID);
            const auto seriesList = seriesToTake(st, db);
            for (size_t e = 0; e < seriesList.size(); ++e) {
                const std::string R = ZeroPad5(static_cast<int64_t>(e) + 1);
                const std::string dicomFolder = target + "DICOM/S" + S + "/SER" + R;
                // Without the folder no object of the series could be stored, so the whole run
                // stops here, before a DICOMDIR is made.
                if (!makeFolder(dicomFolder)) {
                    r.Error = dicomFolder + "\r" + Say(DiscText::FolderNotMade);
                    core::ShowInformation(r.Error);
                    return r;
                }
                // Bare names are needed here because they are joined to the series folder F below,
                // unlike in StudyFilesForDisc, which asks for full paths. The old setting is
                // restored straight after the lists are copied.
                const bool keep = db.FullPaths;
                db.FullPaths = false;
                // The objects a view shows, then those it does not (presentation states,
                // waveforms): a patient disc holds every object of what was chosen, though the
                // pages show only the first.
                std::vector<std::string> entries;
                // Marks the border inside entries: indexes below it get pages and pictures, those
                // from it on are only copied. If the series cannot be selected, both stay empty
                // and the series gets no page.
                size_t shown = 0;
                if (db.SetSeriesInstanceUID(seriesList[e])) {
                    entries = db.SeriesFiles;
                    shown = entries.size();
                    entries.insert(entries.end(), db.SeriesOtherFiles.begin(), db.SeriesOtherFiles.end());
                }
                db.FullPaths = keep;
                const std::string F = Settings.ImageBoxFolder + st.StudyInstanceUID + "/" + seriesList[e] + "/";
                const std::string webFolder = target + "IHE_PDI/S" + S + "/SER" + R + "/";
                const bool seriesPage = web && shown > 0;
                if (seriesPage) page.BeginSeriesPage(target + "IHE_PDI/S" + S + "/SER" + R + ".htm");
                for (size_t g = 0; g < entries.size(); ++g) {
                    const std::string& entry = entries[g];
                    // Numbered by entry, not by file. Three frames of one object followed by a
                    // single image give the files I00001 and I00004, while the frames' pictures
                    // take the numbers 1 to 3.
                    const std::string I = ZeroPad5(static_cast<int64_t>(g) + 1);
                    const std::string D = dicomFolder + "/I" + I;
                    const size_t frm = entry.find("#FRM");
                    const bool isFrame = frm != std::string::npos;
                    // A report is listed by its .HTM text, and the object itself is the .dcm file
                    // of the same name beside it; that is why the source below swaps the
                    // extension.
                    const bool isReport = !isFrame && upper(fs::path(entry).extension().string()) == ".HTM";
                    std::string source;
                    bool copy = true;
                    if (!isFrame) {
                        source = F + withExtension(entry, ".dcm");
                    } else {
                        source = F + entry.substr(0, frm);
                        // All frames live in one file, so it is copied only for the entry ending
                        // in "#FRM1". The whole rest is compared, so "#FRM12" does not match.
                        copy = entry.substr(frm + 4) == "1";
                    }
                    if (copy) {
                        bool done = false;
                        if (Settings.ExplicitLittleEndian && Hooks.ConvertSyntax) {
                            try {
                                // The UID is Explicit VR Little Endian. If the hook declines or
                                // throws, done stays false and the object is copied unchanged
                                // below, so a failed conversion does not cost the disc the object.
                                done = Hooks.ConvertSyntax(D, source, "1.2.840.10008.1.2.1");
                            } catch (...) {
                                done = false;
                            }
                        }
                        if (!done) copyOver(source, D);
                    }
                    if (isReport) {
                        const std::string rep = target + "REPORTS/S" + S + "/SER" + R;
                        if (makeFolder(rep)) copyOver(F + entry, rep + "/I" + I + ".HTM");
                    }
                    if (seriesPage && g < shown) {
                        // The object has already been copied at this point, so a failure while
                        // making its picture or page entry is swallowed and costs only that entry,
                        // not the run.
                        try {
                            // A frame keeps its "#FRM" suffix here, so the picture hook is told
                            // which frame is meant; the copy above needed the file name without
                            // it.
                            const std::string show = isFrame ? F + entry : F + withExtension(entry, ".dcm");
                            if (isReport)
                                log(2, "HTML CLASS", "SR Object with filename \"" + show + "\" bypasses converter.");
                            else if (isFrame)
                                log(2, "HTML CLASS", "Multiframe object with filename \"" + show + "\" loaded into converter.");
                            else
                                log(2, "HTML CLASS", "Image Object with filename \"" + show + "\" loaded into converter.");
                            makeFolder(webFolder);
                            PictureInfo info;
                            int w = 0, h = 0;
                            const std::string jpg = webFolder + "I" + I + ".JPG";
                            if (!isReport) {
                                const bool ok = Hooks.MakePicture && Hooks.MakePicture(show, jpg, info);
                                if (!ok) log(2, "HTML CLASS", "Error: Object could not be converted to JPG.");
                                else {
                                    w = info.Width;
                                    h = info.Height;
                                }
                            } else {
                                // Called with an empty picture path for the sake of info, whose
                                // date and modality are used below. The width and height come from
                                // the icon hook and stay 0 without it.
                                if (Hooks.MakePicture) Hooks.MakePicture(show, std::string(), info);
                                log(2, "HTML CLASS", "Object is Structured Report. Save \"Text Report\" icon.");
                                if (Hooks.MakeReportIcon) Hooks.MakeReportIcon(jpg, w, h);
                                copyOver(F + entry, webFolder + "I" + I + ".HTM");
                            }
                            // Only for a study whose list entry had no date. The first object that
                            // knows one fills dateText, which also keeps later objects from
                            // setting it again.
                            if (dateText.empty() && !info.StudyDate.empty()) {
                                dateText = " from " + core::ConvertDate(info.StudyDate, 2);
                                page.SetStudyDateText(dateText);
                            }
                            page.SetEntryText(upper(info.Modality));
                            // Only the first entry represents the series. A picture is scaled to a
                            // width of 150: 512 by 256 gives 256 / (512 / 150) = 75 for the
                            // height. A report without an icon links its text at 200 by 200
                            // instead; the size test also prevents a division by zero.
                            if (g == 0) {
                                if ((w < 1 || h < 1) && isReport)
                                    page.AddSeriesEntry(R, "S" + S + "/SER" + R + ".htm", false, 200, 200,
                                                        "S" + S + "/SER" + R + "/I" + I + ".HTM");
                                else if (w >= 1 && h >= 1)
                                    page.AddSeriesEntry(R, "S" + S + "/SER" + R + ".htm", false,
                                                        int(std::nearbyint(h / (w / 150.0))), 150,
                                                        "S" + S + "/SER" + R + "/I" + I + ".JPG");
                            }
                            // The same scaling with a width of 300: a 512 by 384 picture gets a
                            // height of 225. Reports are entered with their HTM file at a fixed
                            // size.
                            if (!isReport && w > 0 && h > 0)
                                page.AddImageEntry("SER" + R + "/I" + I + ".JPG", 300, false,
                                                   int(std::nearbyint(h / (w / 300.0))));
                            else if (isReport)
                                page.AddImageEntry("SER" + R + "/I" + I + ".HTM", 200, true, 200);
                        } catch (...) {
                        }
                    }
                    // Counts every entry, including single frames and objects without a page, so
                    // it can exceed the number of files copied.
                    ++position;
                    if (Hooks.Progress) Hooks.Progress(position, -1);
                }
                if (seriesPage) page.SaveSeriesPage();
            }
            if (web) page.SaveStudyPage();
        }
        // Saved after the loop, because patients and studies are added to the index while it runs.
        if (web) {
            page.SaveIndexPage(target + "INDEX.HTM");
            page.SaveObjectsPage(target + "IHE_PDI/OBJECTS.HTM");
        }

        // The DICOMDIR: the tool runs in the target folder (this process never changes folder).
        r.DcmmkdirArgs = DcmmkdirArguments(target);
        // The working folder has to be the target: the arguments name "DICOM" relative to it, and
        // the later steps look for DICOMDIR there.
        const auto res = platform::runProcess(r.DcmmkdirArgs, std::chrono::minutes(30), {}, {}, target);
        r.DcmmkdirExit = res.exitCode;
        if (Settings.LogLevel > 2 && Hooks.Log) {
            size_t start = 0;
            // Logs the tool's output line by line; a last line without a line feed is still
            // logged, because end falls back to the text's length.
            while (start < res.out.size()) {
                size_t end = res.out.find('\n', start);
                if (end == std::string::npos) end = res.out.size();
                Hooks.Log("DICOMDIR", res.out.substr(start, end - start));
                start = end + 1;
            }
        }
        if (res.exitCode != 0 && Hooks.Log)
            Hooks.Log("DICOMDIR", "Error: dcmmkdir ended with code " + std::to_string(res.exitCode) + " " + res.err);

        // The file's presence decides here, not the exit code, which is only logged and returned
        // in DcmmkdirExit.
        if (fs::exists(target + "DICOMDIR", ec)) {
            r.DicomdirMade = true;
            fs::remove(target + "DICOMDIR.$$$", ec);
            core::THeaderClass header;
            header.ReadDicomDir(target + "DICOMDIR", r.DiscStudies);
            // dcmmkdir's patient records carry no birth date: the sheet takes it from the list the
            // studies were chosen from (a used disc's earlier studies keep what the DICOMDIR says).
            TarrStudyInfo sheet = r.DiscStudies;
            // Works on a copy, so DiscStudies keeps exactly what the DICOMDIR says. Only empty
            // birth dates are filled, matched by study UID, and studies not in the list stay as
            // they are.
            for (auto& d : sheet)
                for (const auto& st : studies)
                    if (d.PatientBirthDate.empty() && !d.StudyInstanceUID.empty() &&
                        st.StudyInstanceUID == d.StudyInstanceUID)
                        d.PatientBirthDate = st.PatientBirthDate;
            r.SheetLines = ContentSheetLines(sheet, [this](DiscText t) { return Say(t); });
            // A DICOMDIR appended to (a project's, or a used disc's copied into the staging
            // folder) also lists earlier objects: only what this run wrote is compared.
            r.Check = CheckDiscContent(r.DiscStudies, target, sessionFolders);
            if (!r.Check.NotInFolder.empty() && Hooks.Log) {
                std::string l = "Verification error: object(s) not found. Affected objects: ";
                for (const auto& f : r.Check.NotInFolder) l += f + "\r";
                Hooks.Log("MEDIUM VERIFICATION", l);
            }
            // CheckDiscContent fills at most one of the two lists, so this flag picks both the
            // heading and the list that belongs to it.
            const bool unlisted = !r.Check.NotInDicomdir.empty();
            if (unlisted || !r.Check.NotInFolder.empty()) {
                r.Check.Notice = Say(unlisted ? DiscText::NotInDicomdir : DiscText::NotCopied) + "\r" +
                                 Say(DiscText::AffectedObjects) + "\r";
                for (const auto& f : unlisted ? r.Check.NotInDicomdir : r.Check.NotInFolder) r.Check.Notice += f + "\r";
                core::ShowInformation(r.Check.Notice);
            }
        } else {
            core::ShowInformation(Say(DiscText::DicomdirFailed));
        }
        // The closing call passes the same value twice, so the progress is complete: after 40
        // entries it is 41 of 41. The extra step stands for the work after the last object.
        if (Hooks.Progress) Hooks.Progress(position + 1, position + 1);
        r.Completed = true;
    } catch (const std::exception& e) {
        r.Error = e.what();
    } catch (...) {
        r.Error = "unknown failure";
    }
    return r;
}

}  // namespace varkon::exchange
