// The purge of old local studies: the configuration value, the choice of index lines by their
// registration date, and the whole purge at start through the splash.
#include "browser/tests/workstation_fixture.h"

#include "browser/upkeep/purge.h"
#include "browser/upkeep/index_watch.h"
#include "browser/upkeep/own_texts_fill.h"
#include "core/localdb/local_search.h"
#include "index/dates.h"
#include "index/index_files.h"

namespace {

std::string DateText(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    std::string s;
    core::FormatShortDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, s);
    return s;
}

}  // namespace

TEST(Purge, MaxDaysLocalOfTheServerConfiguration) {
    struct Case {
        std::vector<std::string> lines;
        std::optional<int> days;
    } cases[] = {
        {{"-aet = A", "MaxDaysLocal = 30"}, 30},
        {{"-aet = A", "MaxDaysLocal = 3 0"}, 30},           // blanks removed
        {{"maxdayslocal=2", "MaxDaysLocal = 7"}, 7},        // the last line counts
        {{"-aet = A", "Port = 104"}, 0},                     // no line: no purge
        {{"MaxDaysLocal = 30"}, 0},                          // one line: no purge
        {{}, 0},
        {{"-aet = A", "MaxDaysLocal = ten"}, std::nullopt},  // not a number: nothing deleted
        {{"-aet = A", "MaxDaysLocal = "}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MaxDaysLocalOf(c.lines), c.days) << (c.lines.empty() ? "" : c.lines.back());
}

TEST(Purge, LinesChosenByTheirRegistrationDate) {
    const std::time_t now = std::time(nullptr);
    const std::string today = DateText(now), yesterday = DateText(now - 86400), old = DateText(now - 40 * 86400);
    const std::string fields = ",Name,ID,19600101,20240101,120000,Desc,Ref,CT,ACC";
    const std::vector<std::string> lines = {
        "1.1" + fields + ",\xA7" + yesterday,                              // gone with 1 day
        "1.2" + fields + ",\xA7" + today,                                  // stays
        "1.3" + fields + ",$" + old,                                       // rewritten since: stays
        "1.4" + fields + ",\xA7" + old + ",markedbyvarkon",                // locked, still "§": gone
        "1.5" + fields + ",\xA7" + old + ",MARKEDBYVARKON,%studymarkedasread%",  // flags in any case
        "1.6" + fields + ",\xA7" + "2026-01-01",                           // another date format: stays
        "1.7" + fields,                                                    // no date: stays
    };
    int steps = 0;
    EXPECT_EQ(StudiesToPurge(lines, 1, now, [&] { ++steps; }), (std::vector<std::string>{"1.1", "1.4", "1.5"}));
    EXPECT_EQ(steps, 7);
    EXPECT_EQ(StudiesToPurge(lines, 30, now), (std::vector<std::string>{"1.4", "1.5"}));
}

// At start the splash purges: the old study leaves index and image box, today's stays.
TEST(Purge, OldStudiesLeaveAtStart) {
    Workstation w({});
    const std::string fresh = "1.2.826.0.1.3680043.2.1143.32.91", old = "1.2.826.0.1.3680043.2.1143.32.92";
    w.pf.Register(w.pf.MakeStudy(fresh, "P1", {{fresh + ".1", "1", "a", "1", 1}}, "Purge^Fresh"));
    w.pf.Register(w.pf.MakeStudy(old, "P2", {{old + ".1", "1", "a", "1", 1}}, "Purge^Old"));
    // The old study was registered 10 days ago.
    const fs::path dir = w.pf.Database() / "ZelkStudy.dir";
    std::ifstream in(dir, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    in.close();
    const std::string today = DateText(std::time(nullptr));
    const size_t at = all.find(old + ",");
    ASSERT_NE(at, std::string::npos);
    const size_t date = all.find("\xA7" + today, at);
    ASSERT_NE(date, std::string::npos);
    all.replace(date + 1, today.size(), DateText(std::time(nullptr) - 10 * 86400));
    Spit(dir, all);
    std::ifstream cfg(w.pf.Server() / "ZelkServer.txt", std::ios::binary);
    std::string c((std::istreambuf_iterator<char>(cfg)), {});
    cfg.close();
    Spit(w.pf.Server() / "ZelkServer.txt", c + "MaxDaysLocal = 5\r\n");
    ASSERT_TRUE(w.Start());
    EXPECT_TRUE(w.InIndex(fresh));
    EXPECT_FALSE(w.InIndex(old));
    EXPECT_FALSE(fs::exists(w.pf.Box() / old));
    EXPECT_TRUE(fs::exists(w.pf.Box() / fresh));
    EXPECT_TRUE(fs::exists(w.pf.Database() / "ZelkStudy.dir.bak"));
}

// A store filed by an earlier version, whose studies have no own texts: at start they are read
// from the stored objects in the background while the status line counts them, the local list
// then shows each name in its own letters and the search finds it by them; the study index keeps
// its 8-bit lines.
TEST(OwnTextsFill, StudiesOfAnEarlierVersionGetTheirTextsAtStart) {
    const std::string root = "1.2.826.0.1.3680043.2.1143.32.";
    const struct {
        std::string uid, charset, name, shown, typed;
    } studies[] = {
        {root + "201", "ISO_IR 126",
         "\xCE\xA0\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCF\x8C\xCF\x80\xCE\xBF\xCF\x85\xCE\xBB\xCE\xBF\xCF\x82^"
         "\xCE\x93\xCE\xB9\xCF\x8E\xCF\x81\xCE\xB3\xCE\xBF\xCF\x82",  // Παπαδόπουλος^Γιώργος
         "\xCE\xA0\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCF\x8C\xCF\x80\xCE\xBF\xCF\x85\xCE\xBB\xCE\xBF\xCF\x82, "
         "\xCE\x93\xCE\xB9\xCF\x8E\xCF\x81\xCE\xB3\xCE\xBF\xCF\x82",
         "\xCF\x80\xCE\xB1\xCF\x80\xCE\xB1"},  // παπα
        {root + "202", "ISO_IR 192", "\xEC\xA0\x95^\xED\x95\x98\xEB\x8A\x98", "\xEC\xA0\x95, \xED\x95\x98\xEB\x8A\x98",
         "\xEC\xA0\x95"},  // 정^하늘
        {root + "203", "ISO_IR 100", "Omega^Anna", "Omega, Anna", "OMEGA"},
    };
    Workstation w({});
    for (const auto& s : studies) {
        const auto files = w.pf.MakeStudy(s.uid, "E", {{s.uid + ".1", "1", "a", "1", 1}}, "Plain^Name");
        ASSERT_EQ(SetTextsInSet(files[0], s.charset, s.name, "", "Thorax"), "");
        w.pf.Register(files);
    }
    // As an earlier version left the store: no texts beside the study index.
    ASSERT_TRUE(fs::remove(w.pf.Database() / core::kStudyTextsName));
    const std::string lines = Slurp(w.pf.Database() / "ZelkStudy.dir");
    ASSERT_TRUE(w.Start());
    w.form->PControl->setCurrentWidget(w.form->IBTab);
    auto shownName = [&](const std::string& uid) {
        const int row = w.Row(uid);
        return row < 0 ? std::string() : w.C().Model->index(row, 2).data().toString().toStdString();
    };
    for (const auto& s : studies)
        EXPECT_TRUE(WaitUntil([&] { return shownName(s.uid) == s.shown; }, 30s)) << shownName(s.uid);
    // The status line says how many were read (the list may show them first: it follows the
    // index as the lines are appended, before the fill's end reaches the window).
    EXPECT_TRUE(WaitUntil([&] { return w.form->StatusText->text().indexOf(QString::number(std::size(studies))) != -1; }, 10s))
        << w.form->StatusText->text().toStdString();
    for (const auto& s : studies) {
        w.form->Edit2->setText(QString::fromStdString(s.typed));
        w.form->RunSearch();
        ASSERT_EQ(w.C().Model->rowCount(), 1) << s.typed;
        EXPECT_EQ(shownName(s.uid), s.shown);
    }
    EXPECT_EQ(Slurp(w.pf.Database() / "ZelkStudy.dir"), lines);
}

// The texts file beside the study index damaged (a line of bytes that are no UTF-8 in the middle,
// a last line cut inside a letter, as a full disc or a killed writer leaves it): the list passes
// over both lines and shows each study by her last whole line, and the person is told once how
// many lines were left out and what mends them, in the installation's language; further
// searches say nothing more until the file changes (the cut line ended by the next writer and
// one more damaged line: three now).
TEST(OwnTexts, DamagedLinesOfTheTextsFileArePassedOverAndToldOncePerChange) {
    const std::string root = "1.2.826.0.1.3680043.2.1143.32.";
    const std::string bUid = root + "302", cUid = root + "303";
    const std::string bName = "\xCE\x9D\xCE\xB9\xCE\xBA\xCE\xB7^\xCE\x95\xCE\xBB\xCE\xAD\xCE\xBD\xCE\xB7";  // Νικη^Ελένη
    const std::string bShown = "\xCE\x9D\xCE\xB9\xCE\xBA\xCE\xB7, \xCE\x95\xCE\xBB\xCE\xAD\xCE\xBD\xCE\xB7";
    const std::string cName = "Y\xC4\xB1lmaz^Ay\xC5\x9F" "e", cShown = "Y\xC4\xB1lmaz, Ay\xC5\x9F" "e";  // Yılmaz^Ayşe
    const struct {
        const char* lang;
        std::string two, three;
    } cases[] = {
        {nullptr, "2 damaged lines in the study texts; run the database regenerator",
         "3 damaged lines in the study texts; run the database regenerator"},
        {"DE.ini", "2 besch\xE4" "digte Zeilen in den Studientexten; starten Sie die Regeneration der Datenbank",
         "3 besch\xE4" "digte Zeilen in den Studientexten; starten Sie die Regeneration der Datenbank"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang ? c.lang : "English");
        Workstation w({});
        if (c.lang) Spit(w.pf.Root() / "custom.ini", Slurp(fs::path(VARKON_SOURCE_DIR) / "Lang" / c.lang));
        for (const auto& [uid, name] : {std::pair{bUid, bName}, std::pair{cUid, cName}}) {
            const auto files = w.pf.MakeStudy(uid, "T", {{uid + ".1", "1", "a", "1", 1}}, "Plain^Name");
            ASSERT_EQ(SetTextsInSet(files[0], "ISO_IR 192", name, "", "Thorax"), "");
            w.pf.Register(files);
        }
        const fs::path texts = w.pf.Database() / core::kStudyTextsName;
        const std::string whole = Slurp(texts);
        ASSERT_NE(whole.find(bName), std::string::npos);
        ASSERT_NE(whole.find(cName), std::string::npos);
        // A later line of B whose bytes are no UTF-8, and a later line of C cut inside its "ş".
        Spit(texts, whole + bUid + "\tN\xFFkh^E\t\t\t\t\r" + cUid + "\tY\xC4\xB1lmaz^Ay\xC5");
        ASSERT_TRUE(w.Start());
        w.form->PControl->setCurrentWidget(w.form->IBTab);
        QTest::mouseClick(w.form->SearchAllBtn, Qt::LeftButton);
        auto shownName = [&](const std::string& uid) {
            const int row = w.Row(uid);
            return row < 0 ? std::string() : w.C().Model->index(row, 2).data().toString().toStdString();
        };
        EXPECT_TRUE(WaitUntil([&] { return !w.messages.empty(); }, 10s));
        EXPECT_EQ(w.messages, std::vector<std::string>{c.two});
        EXPECT_EQ(shownName(bUid), bShown);
        EXPECT_EQ(shownName(cUid), cShown);
        // Keys typed and searched again: nothing more is said.
        QTest::keyClicks(w.form->Edit2, "y");
        QTest::mouseClick(w.form->SearchAllBtn, Qt::LeftButton);
        w.form->Edit2->clear();
        QTest::mouseClick(w.form->SearchAllBtn, Qt::LeftButton);
        WaitUntil([] { return false; }, 300ms);
        EXPECT_EQ(w.messages.size(), 1u);
        // The next writer ends the cut line first; one more damaged line comes with it.
        {
            std::ofstream out(texts, std::ios::binary | std::ios::app);
            out << "\r" << cUid << "\t\t\r";
        }
        QTest::mouseClick(w.form->SearchAllBtn, Qt::LeftButton);
        EXPECT_TRUE(WaitUntil([&] { return w.messages.size() > 1; }, 10s));
        EXPECT_EQ(w.messages, (std::vector<std::string>{c.two, c.three}));
        EXPECT_EQ(shownName(cUid), cShown);
    }
}

// The local list follows the index: a study filed meanwhile shows up without a search, also
// after the index file was rewritten (renamed over); a burst of filings is coalesced.
TEST(IndexWatch, LocalListFollowsTheIndex) {
    Workstation w({});
    const std::string a = "1.2.826.0.1.3680043.2.1143.32.111";
    w.pf.Register(w.pf.MakeStudy(a, "W1", {{a + ".1", "1", "a", "1", 1}}, "Watch^A"));
    ASSERT_TRUE(w.Start());
    w.form->PControl->setCurrentWidget(w.form->IBTab);
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    auto* watch = w.form->findChild<TIndexWatch*>("IndexWatch");
    ASSERT_NE(watch, nullptr);

    const std::string b = "1.2.826.0.1.3680043.2.1143.32.112";
    w.pf.Register(w.pf.MakeStudy(b, "W2", {{b + ".1", "1", "a", "1", 1}}, "Watch^B"));
    EXPECT_TRUE(WaitUntil([&] { return w.C().Model->rowCount() == 2; }, 5s));
    // A rewrite renames a new index file over the old one; later filings still show.
    {
        core::TpacsDatabaseClass db;
        db.OpenDatabaseFiles(w.pf.Database().string() + "/");
        ASSERT_TRUE(core::LockStudy(db, a, true));
    }
    QTest::qWait(TIndexWatch::kQuietMs + 200);
    const std::string c = "1.2.826.0.1.3680043.2.1143.32.113";
    w.pf.Register(w.pf.MakeStudy(c, "W3", {{c + ".1", "1", "a", "1", 1}}, "Watch^C"));
    EXPECT_TRUE(WaitUntil([&] { return w.C().Model->rowCount() == 3; }, 5s));

    // Twelve filings, one every 150 ms: never quiet for 300 ms, so the one-second rule refreshes.
    QTest::qWait(TIndexWatch::kQuietMs + 200);
    const int before = watch->Refreshes;
    std::vector<std::vector<fs::path>> burst;
    for (int i = 0; i < 12; ++i) {
        const std::string u = "1.2.826.0.1.3680043.2.1143.32.12" + std::to_string(i);
        burst.push_back(w.pf.MakeStudy(u, "B", {{u + ".1", "1", "a", "1", 1}}, "Burst^" + std::to_string(i)));
    }
    QElapsedTimer t;
    t.start();
    // A loaded machine can take longer than the quiet time over one filing: such a pause lets
    // the watch refresh on its own, and is counted so that only the burst's coalescing is judged.
    // The list is refreshed while the test is not filing, so the longest gap between two filings
    // also bounds how late a due refresh can come.
    int pauses = 0;
    qint64 last = 0, longest = 0;
    for (const auto& files : burst) {
        w.pf.Register(files);
        const qint64 now = t.elapsed();
        if (last > 0) {
            if (now - last >= TIndexWatch::kQuietMs - 50) ++pauses;
            longest = std::max(longest, now - last);
        }
        last = now;
        QTest::qWait(150);
    }
    const qint64 spent = t.elapsed();
    const int duringBurst = watch->Refreshes - before;
    EXPECT_TRUE(WaitUntil([&] { return w.C().Model->rowCount() == 15; }, 5s));
    const int refreshes = watch->Refreshes - before;
    // At least one a second while the filings go on (as late as the filings let it come).
    EXPECT_GE(duringBurst, int(spent / (TIndexWatch::kMaxWaitMs + 2 * longest)))
        << spent << " ms, longest gap " << longest << " ms";
    // Fewer than the filings: one a second and one after each pause at most.
    EXPECT_LE(refreshes, int(spent / TIndexWatch::kMaxWaitMs) + 1 + pauses) << spent << " ms, " << pauses << " pauses";
    if (pauses == 0) EXPECT_LT(refreshes, 12);
    // Another tab: no search runs.
    w.form->PControl->setCurrentWidget(w.form->NetTab);
    const std::string d = "1.2.826.0.1.3680043.2.1143.32.114";
    w.pf.Register(w.pf.MakeStudy(d, "W4", {{d + ".1", "1", "a", "1", 1}}, "Watch^D"));
    QTest::qWait(TIndexWatch::kMaxWaitMs + 300);
    EXPECT_EQ(w.C().Model->rowCount(), 0);
}
