// The work record: every piece of work a person starts beside the network jobs stands in the job
// journal while it runs, with what it has done, and stays there when the program's close cuts it;
// the studies it fills are marked part-made until it ends while the program runs. And a scan of
// the sources: every kind of work a person starts goes through the record (or the job list).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <cctype>
#include <set>
#include <sstream>

#include "core/netjobs/net_job.h"
#include "platform/testing/tempdir.h"

using namespace varkon::core;
namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(WorkRecord, StandsInTheJournalWhileItRunsAndStaysWhenTheCloseCutsIt) {
    varkon::testing::TempDir dir("workrecord");
    const fs::path journal = dir.path() / "RunningJobs.txt";
    std::vector<std::string> filling, filled;
    TJobJournal j;
    j.File = journal.string();
    j.Filling = [&](const std::vector<std::string>& s) { filling.insert(filling.end(), s.begin(), s.end()); };
    j.Filled = [&](const std::vector<std::string>& s) { filled.insert(filled.end(), s.begin(), s.end()); };
    SetJobJournal(j);

    // Ended while the program runs: out of the journal, its study whole again.
    {
        TWorkRecord work("import", "of 3 pictures");
        EXPECT_FALSE(work.Cut());
        work.Fills("1.2.3.4", "M\xFCller^Anna");
        work.Fills("1.2.3.4", "M\xFCller^Anna");  // once a study
        work.Done("2 of 3 objects made");
        const std::string line = Slurp(journal);
        EXPECT_NE(line.find("import of 3 pictures into study 1.2.3.4 (patient \"M\xFCller^Anna\"), started "),
                  std::string::npos)
            << line;
        EXPECT_NE(line.find(": 2 of 3 objects made\n"), std::string::npos) << line;
        EXPECT_EQ(filling, std::vector<std::string>{"1.2.3.4"});
        EXPECT_TRUE(filled.empty());
    }
    EXPECT_EQ(Slurp(journal), "");
    EXPECT_EQ(filled, std::vector<std::string>{"1.2.3.4"});

    // Two at once keep their own lines; the close cuts both: they stay, named with what they had
    // done, and their studies stay part-made.
    filling.clear();
    filled.clear();
    {
        TWorkRecord import("import", "of 200 pictures");
        TWorkRecord mail("mail", "to a@b.example (2 parts)");
        import.Fills("1.2.3.5");
        import.Done("91 of 200 objects made");
        CloseJobJournal();
        EXPECT_TRUE(import.Cut());
        EXPECT_TRUE(mail.Cut());
        // What the work does after the close is no longer written.
        import.Done("92 of 200 objects made");
        // Work made after the close is not cut by it, and leaves no line.
        TWorkRecord late("export", "of 2 images");
        EXPECT_FALSE(late.Cut());
        late.Done("1 of 2 written");
    }
    EXPECT_TRUE(filled.empty());
    const auto cut = TakeCutJobs(journal.string());
    ASSERT_EQ(cut.size(), 2u) << Slurp(journal);
    EXPECT_NE(cut[0].find("import of 200 pictures into study 1.2.3.5, started "), std::string::npos) << cut[0];
    EXPECT_NE(cut[0].find(": 91 of 200 objects made"), std::string::npos) << cut[0];
    EXPECT_NE(cut[1].find("mail to a@b.example (2 parts), started "), std::string::npos) << cut[1];
    SetJobJournal({});
}

namespace {

// The body of the first function defined as `head` (up to its opening brace) in the file: from
// that brace to the one that closes it. Empty when the file has no such definition.
std::string FunctionBody(const std::string& text, const std::string& head) {
    const size_t at = text.find(head);
    if (at == std::string::npos) return {};
    const size_t open = text.find('{', at);
    if (open == std::string::npos) return {};
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
        if (text[i] == '{') ++depth;
        else if (text[i] == '}' && --depth == 0) return text.substr(open, i - open + 1);
    }
    return {};
}

// Whether the text names the word (not as part of a longer name).
bool NamesWord(const std::string& text, const std::string& word) {
    auto nameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const size_t end = at + word.size();
        if ((at == 0 || !nameChar(text[at - 1]) || word.find("::") != std::string::npos) &&
            (end == text.size() || !nameChar(text[end])))
            return true;
    }
    return false;
}

bool GoesThroughTheRecord(const std::string& code) {
    return NamesWord(code, "TWorkRecord") || code.find("StartJob(") != std::string::npos ||
           code.find("AddMedia(") != std::string::npos;
}

}  // namespace

// Every kind of work a person starts, at the place it starts, makes its record; the journal's lines
// are written by the record and the job list alone; and a thread started in the program's windows'
// code is either work that goes through the record or one of the known helpers that are no work a
// close could cut (each named here with why).
TEST(WorkRecord, EveryKindOfWorkAPersonStartsGoesThroughTheRecord) {
    const fs::path root = VARKON_SOURCE_DIR;
    struct Start {
        const char* file;
        const char* head;    // the definition's beginning
        bool steps = false;  // works on the window's thread step by step: hears the close between steps
    };
    const Start starts[] = {
        {"exchange/import/import_form.cpp", "void TImport2DcmForm::Button3Click()"},
        {"exchange/mail/forms/mail_forms.cpp", "void TSendMailForm::Button1Click()"},
        {"exchange/mail/forms/mail_forms.cpp", "void TEMailInterface::RetrieveExecute()"},
        {"exchange/mail/forms/mail_forms.cpp", "void TEMailInterface::Button1Click()"},
        // Both kinds of print begin their run there (a PDF's once the person chose where it goes).
        {"exchange/print/print_run.cpp", "void TPrintPreviewForm::startRecord()"},
        {"viewer/export/export_part.cpp", "void TViewerExportPart::exportFiles(", true},
        {"viewer/export/movie_form.cpp", "bool TAviWriterForm::TntBitBtn1Click()", true},
        {"viewer/export/export_3d.cpp", "bool TViewerExportPart::ExportTo3D()", true},
        {"viewer/export/export_3d.cpp", "void TViewerExportPart::RunTlaGenerator()", true},
        // The filing of a folder's, a medium's and a received mail's objects (the mail's
        // attachments are listed like a folder, then filed here).
        {"browser/open/study_opener.cpp", "bool TStudyOpener::RegisterSelectedFiles()", true},
        {"viewer/export/export_part.cpp", "bool TViewerExportPart::SecondaryCapture("},
        {"browser/regenerate/db_regenerator.cpp", "void TDBRegeneratorForm::Button2Click()"},
        {"browser/transfer/study_actions.cpp", ""},
        {"browser/open/study_opener.cpp", ""},
        {"viewer/viewer_loading.cpp", ""},
        {"exchange/media/forms/burn_forms.cpp", ""},
    };
    for (const Start& s : starts) {
        SCOPED_TRACE(std::string(s.file) + " " + s.head);
        const std::string text = Slurp(root / s.file);
        ASSERT_FALSE(text.empty()) << "the file is gone: mend the list";
        const std::string code = *s.head ? FunctionBody(text, s.head) : text;
        ASSERT_FALSE(code.empty()) << "the function is gone: mend the list";
        EXPECT_TRUE(GoesThroughTheRecord(code)) << "the work starts without its record";
        if (s.steps)
            EXPECT_TRUE((NamesWord(code, "HearCloseBetweenSteps") || NamesWord(code, "stepPanel")) &&
                        code.find("Cut()") != std::string::npos)
                << "the work does not stop at the program's close between its steps";
    }
    // The export's gauge step is where its loops hear the close.
    EXPECT_TRUE(NamesWord(FunctionBody(Slurp(root / "viewer/export/export_part.cpp"), "void TViewerExportPart::stepPanel()"),
                          "HearCloseBetweenSteps"))
        << "the export's step lets the close wait";

    // Threads that are no work a person started and a close could cut, by file.
    const std::map<std::string, std::string> helpers = {
        {"browser/search/study_search.cpp", "a search's queries; the close leaves searches"},
        {"browser/tag_editor/tag_editor_core.cpp", "removes backups of rewritten objects; joined before the edit ends"},
        {"browser/ipc/hisris_interface.cpp", "the hand-off listener of the main window"},
        {"browser/ipc/hisris_interface.h", "the hand-off listener of the main window"},
        {"viewer/viewer_strip.cpp", "waits between thumbnail reads"},
        {"viewer/viewer_cine.cpp", "decodes the cine's frames ahead"},
        {"view/control/tdview_batch.cpp", "decodes frames for the view"},
        {"exchange/media/burner.h", "the burn, which the burn form lists in the job list"},
        {"exchange/media/burner.cpp", "the burn, which the burn form lists in the job list"},
        {"exchange/media/forms/burn_forms.h", "the disc watch of the burn form"},
        {"browser/helpers/server_watch.cpp", "answers a sender waiting at the held port with a rejection"},
        {"browser/upkeep/own_texts_fill.cpp", "fills in the own texts of studies an earlier release filed; stops at a "
                                              "close, and the next start takes up what is left"},
        {"browser/upkeep/own_texts_fill.h", "fills in the own texts of studies an earlier release filed; stops at a "
                                            "close, and the next start takes up what is left"},
    };
    auto startsThreads = [](const std::string& text) {
        for (const char* w : {"std::thread", "std::jthread", "std::async", "QThread", "QtConcurrent", "QThreadPool"})
            if (NamesWord(text, w)) return true;
        return false;
    };
    size_t scanned = 0;
    for (const char* area : {"browser", "viewer", "exchange", "view", "controls", "core", "index", "imageio"}) {
        for (const auto& e : fs::recursive_directory_iterator(root / area)) {
            const std::string ext = e.path().extension().string();
            if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            const std::string rel = fs::relative(e.path(), root).generic_string();
            if (rel.find("/tests/") != std::string::npos) continue;
            const std::string text = Slurp(e.path());
            ++scanned;
            if (rel != "core/netjobs/net_job.cpp" && rel != "core/netjobs/net_job.h")
                EXPECT_FALSE(NamesWord(text, "NoteWorkStarted")) << rel << " writes the journal around the record";
            const bool windowsCode = rel.rfind("core/", 0) != 0 && rel.rfind("index/", 0) != 0 && rel.rfind("imageio/", 0) != 0;
            if (!windowsCode || !startsThreads(text)) continue;
            if (helpers.count(rel) || GoesThroughTheRecord(text)) continue;
            ADD_FAILURE() << rel << " starts a thread outside the work record: make the work a TWorkRecord, or name the "
                                    "helper here with why it is no work a close could cut";
        }
    }
    EXPECT_GT(scanned, 100u);
}
