// The main window with the search at work: a program folder whose local index holds three
// studies; "Datenbank" lists them in the study list, a name in the filter and Enter narrow the
// list, and the window is saved as a picture (VARKON_SCREENSHOT names the file) whose list
// area shows the rows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <fstream>

#include "browser/forms/startup_forms.h"
#include "browser/forms/study_browser_form.h"
#include "browser/search/search_controller.h"
#include "browser/search/study_tree_model.h"
#include "index/index_files.h"
#include "core/localdb/local_search.h"
#include "core/localdb/pacs_database.h"
#include "core/processlog/form/process_log_form.h"
#include "platform/testing/tempdir.h"
#include "platform/testing/offscreen_screen.h"

#include "browser_session.h"

using namespace varkon;
using namespace varkon::browser;
namespace fs = std::filesystem;

namespace {

const bool kScreenSet = [] {
    if (std::getenv("DISPLAY") && std::string(std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "") == "xcb")
        return true;
    ::setenv("QT_QPA_PLATFORM", varkon::testing::OffscreenScreenPlatform(1280, 1024).c_str(), 1);
    return true;
}();

void Spit(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

void AddStudy(const fs::path& db, const std::string& uid, const std::string& name, const std::string& modality,
              const std::string& date) {
    core::IndexTexts t;
    Text(t, core::kTextStudyInstanceUid) = uid;
    Text(t, core::kTextSeriesInstanceUid) = uid + ".1";
    Text(t, core::kTextSopInstanceUid) = uid + ".1.1";
    Text(t, core::kTextInstanceNumber) = "1";
    Text(t, core::kTextSeriesNumber) = "1";
    Text(t, core::kTextModality) = modality;
    Text(t, core::kTextModalitiesInStudy) = modality;
    Text(t, core::kTextPatientName) = name;
    Text(t, core::kTextPatientId) = "PID-" + uid;
    Text(t, core::kTextStudyDate) = date;
    Text(t, core::kTextStudyDescription) = "Routine " + modality;
    core::WriteIndexOptions opt;
    opt.registrationDate = "01.01.2026";
    ASSERT_EQ(core::WriteIndexRecordsEx(db, t, opt), core::WriteIndexResult::Written);
}

// The main window started as the program starts it, over a program folder with a store server
// configuration and the given language file as the installation's custom.ini (none: a caption only).
struct MainWindow {
    varkon::testing::TempDir dir;
    std::string folder;
    fs::path db;
    std::unique_ptr<browser_session::Session> session;
    std::unique_ptr<TStudyBrowserForm>* form = nullptr;
    MainWindow(const char* name, const fs::path& languageFile) : dir(name), folder(dir.str() + "/") {
        qputenv("VARKON_IPC_DIR", QByteArray::fromStdString(dir.str() + "/ipc"));
        Spit(dir / "Varkon-Server/ZelkServer.txt", "#Server Settings\r\n\r\n-aet = TESTAET\r\nPort = 4242\r\n-od = " + folder +
                                                        "Imagebox/\r\n+x=\r\nparameter=-xcr\r\n");
        fs::create_directories(dir / "Imagebox");
        if (languageFile.empty())
            Spit(dir / "custom.ini", "[StudyBrowserForm]\r\nStudyBrowserForm.Caption=Varkon\r\n");
        else
            fs::copy_file(languageFile, dir / "custom.ini");
        Spit(dir / "Varkon.INI", "[CustomSettings]\r\nLastQueryTab=0\r\n");
        db = dir / "Varkon-Server/Database";
    }
    bool Start() {
        session = std::make_unique<browser_session::Session>(folder);
        form = &session->form;
        return session->Start();
    }
    ~MainWindow() {
        if (session) session->Close();
    }
};

}  // namespace

TEST(SearchWindow, LocalListInTheMainWindow) {
    MainWindow w("b32win", {});
    const fs::path& db = w.db;
    AddStudy(db, "5.1", "Mayer^Hans", "CT", "20260105");
    AddStudy(db, "5.2", "Adams^Eva", "MR", "20260110");
    AddStudy(db, "5.3", "Zorn^Udo", "SR", "20251231");
    {
        core::TpacsDatabaseClass ix(db.string() + "/", w.folder + "Imagebox/");
        ASSERT_TRUE(core::LockStudy(ix, "5.3", true));
    }
    ASSERT_TRUE(w.Start());
    auto& form = *w.form;

    TStudySearchController& c = *form->SearchController;
    form->PControl->setCurrentWidget(form->IBTab);  // "Datenbank" searches at once
    QApplication::processEvents();
    ASSERT_EQ(c.Model->rowCount(), 3);
    EXPECT_EQ(c.Model->CellText(c.Model->index(1, 2)), "Adams, Eva");
    EXPECT_EQ(c.Model->CellImageIndex(c.Model->index(2, 1)), 4);  // locked
    EXPECT_EQ(form->Label11->text().toStdString(), "3 Untersuchungen gefunden");
    EXPECT_EQ(c.Model->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), "Name des Patienten");

    form->resize(1200, 800);
    form->StudyInfoTree->expand(c.Model->index(0, 0));
    QApplication::processEvents();
    if (const char* shot = std::getenv("VARKON_SCREENSHOT")) {
        const QImage img = form->grab().toImage();
        ASSERT_TRUE(img.save(shot));
        // The list's first row shows the patient name in dark text on the list's background.
        const QRect r = form->StudyInfoTree->visualRect(c.Model->index(0, 2));
        const QPoint at = form->StudyInfoTree->viewport()->mapTo(form.get(), r.topLeft());
        int dark = 0;
        for (int y = at.y(); y < at.y() + r.height(); ++y)
            for (int x = at.x(); x < at.x() + std::min(r.width(), 120); ++x) dark += qGray(img.pixel(x, y)) < 100;
        EXPECT_GT(dark, 20);
    }

    form->Edit2->setText("zorn");
    QTest::keyClick(form->Edit2, Qt::Key_Return);
    ASSERT_EQ(c.Model->rowCount(), 1);
    EXPECT_EQ(form->Label11->text().toStdString(), "Eine Untersuchung gefunden");
}

// A name typed in letters the 8-bit code page lacks: the local list is searched by the studies'
// own texts, so the Cyrillic key finds nothing here (no wildcard for its letters: the study whose
// 8-bit name is all "?" is not listed) and nothing is refused. On the network tab a description
// in such letters is matched against each answer's own text, so it is not refused either; only a
// UID, which holds no letters, cannot carry them: with the shipped English language file as the
// installation's, Return shows the refusal naming the letters (as the person reads it in the
// message box) and the list stays empty.
TEST(SearchWindow, AKeyBeyondTheCodePageIsRefusedWithAMessage) {
    MainWindow w("b61win", fs::path(VARKON_SOURCE_DIR) / "Lang" / "EN.ini");
    AddStudy(w.db, "6.1", "M\xFCller^J\xFCrgen", "CT", "20260105");
    AddStudy(w.db, "6.2", "??????^????", "MR", "20260110");  // what a "?" key would have matched
    ASSERT_TRUE(w.Start());
    auto& form = *w.form;
    TStudySearchController& c = *form->SearchController;
    form->PControl->setCurrentWidget(form->IBTab);
    QApplication::processEvents();
    ASSERT_EQ(c.Model->rowCount(), 2);

    const QString ivanov = QString::fromUtf8("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2");
    auto typeAndSearch = [&](QLineEdit* edit) {
        edit->setFocus();
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, ivanov);
        QApplication::sendEvent(edit, &key);
        EXPECT_EQ(edit->text(), ivanov);
        QString shown;
        int boxes = 0;
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            ++boxes;
            shown = box->text();
            if (const char* shots = std::getenv("VARKON_SHOT_DIR"))
                box->grab().save(QString::fromLocal8Bit(shots) + "/search_refusal.png");
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::qWait(100);
        return std::pair{boxes, shown};
    };
    const auto local = typeAndSearch(form->Edit2);
    EXPECT_EQ(local.first, 0);
    EXPECT_EQ(c.Model->rowCount(), 0);

    form->ClearFieldsBtn->click();
    form->PControl->setCurrentWidget(form->NetTab);
    QApplication::processEvents();
    const auto description = typeAndSearch(form->Edit5);
    EXPECT_EQ(description.first, 0) << description.second.toStdString();
    EXPECT_EQ(c.Model->rowCount(), 0);

    form->ClearFieldsBtn->click();
    const auto remote = typeAndSearch(form->edStudyUID);
    EXPECT_EQ(remote.first, 1);
    EXPECT_EQ(remote.second, QString::fromUtf8("The search keys cannot carry these characters: \xD0\x98 \xD0\xB2 \xD0\xB0 \xD0\xBD "
                                              "\xD0\xBE. Type the key without them (\"*\" stands for any characters)."));
    EXPECT_EQ(c.Model->rowCount(), 0);
}
