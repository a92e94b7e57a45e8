#pragma once
// A workstation for the browser's action tests: its own program folder with a running
// ZelkServer, an optional dcmqrscp node "NODEA" filled with the given studies, and the main
// window started as the program starts it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWindow>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <csignal>
#include <deque>
#include <tuple>
#include <set>
#include <fstream>

#include "browser/forms/settings_forms.h"
#include "browser/forms/startup_forms.h"
#include "browser/forms/study_browser_form.h"
#include "browser/forms/viewer_host.h"
#include "browser/open/study_opener.h"
#include "browser/search/search_controller.h"
#include "browser/search/study_tree_model.h"
#include "controls/widgets/pubstrgrid.h"
#include "controls/widgets/tabcontrol.h"
#include "core/helpers/dialog_hooks.h"
#include "core/helpers/qt/dialogs.h"
#include "core/localdb/pacs_database.h"
#include "core/processlog/form/process_log_form.h"
#include "viewer/tests/viewer_fixture.h"
#include "viewer/viewer_form.h"
#include "view/control/tdview.h"
#include "platform/process.h"
#include "platform/testing/next_modal.h"
#include "platform/testing/offscreen_screen.h"

using namespace varkon;
using namespace varkon::browser;
using namespace std::chrono_literals;
using viewer::testing::TProgramFolder;
using viewer::testing::TQrArchive;
using viewer::testing::WaitUntil;
namespace fs = std::filesystem;

namespace b32test {

// The start-up refuses small screens: the offscreen screen is a 1280x1024 one.
inline const bool kScreenSet = [] {
    if (std::getenv("DISPLAY") && std::string(std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "") == "xcb")
        return true;
    ::setenv("QT_QPA_PLATFORM", varkon::testing::OffscreenScreenPlatform(1280, 1024).c_str(), 1);
    return true;
}();

inline void Spit(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}
inline std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs fn once the named modal window shows (within a minute of the call).
// Writes a stored object's patient name, referring physician and study description (UTF-8
// given) in the set `charset` names, through pydicom, as a modality writing in that set would.
inline std::string SetTextsInSet(const fs::path& file, const std::string& charset, const std::string& name,
                                 const std::string& referring, const std::string& description) {
    const auto py = platform::runProcess(
        {"/usr/bin/python3", "-c",
         "import sys, pydicom\n"
         "ds = pydicom.dcmread(sys.argv[1])\n"
         "ds.SpecificCharacterSet = sys.argv[2]\n"
         "ds.PatientName, ds.ReferringPhysicianName, ds.StudyDescription = sys.argv[3:6]\n"
         "ds.save_as(sys.argv[1])\n",
         file.string(), charset, name, referring, description},
        std::chrono::seconds(30));
    return py.exitCode == 0 ? std::string() : "pydicom: " + py.err;
}

inline void OnModal(const std::string& name, std::function<void(QWidget*)> fn) {
    varkon::testing::OnNextModal(std::move(fn), name, std::chrono::seconds(60),
                                 [name] { ADD_FAILURE() << name << " did not show"; });
}

// A workstation folder with its own running store server and one query node "NODEA"
// (a dcmqrscp archive that knows the server as move destination).
struct Workstation {
    TProgramFolder pf{"b32open"};
    std::unique_ptr<varkon::testing::DcmtkPeer> server;
    std::unique_ptr<TQrArchive> archive;
    std::unique_ptr<TStudyBrowserForm> form;
    std::unique_ptr<core::TProcessLogForm> log;
    std::vector<std::string> messages;
    // Picking the file-system tab opens the folder dialog modally once events run; these tests
    // do not list folders, so it is cancelled as soon as it shows.
    QTimer folderDialogCloser;

    // studies: each a list of files made by pf.MakeStudy.
    explicit Workstation(const std::vector<std::vector<fs::path>>& studies, const std::string& ini = {}) {
        server = pf.StartServer();
        std::vector<fs::path> all;
        for (const auto& s : studies) all.insert(all.end(), s.begin(), s.end());
        if (!all.empty()) archive = std::make_unique<TQrArchive>(server->port(), all);
        const int nodePort = archive ? archive->port() : 1;
        Spit(pf.Server() / "ZelkServer.txt", "#Server Settings\r\n\r\n-aet = ZELK\r\nPort = " +
                                                 std::to_string(server->port()) + "\r\n-od = " + pf.Box().string() +
                                                 "/\r\n+x=\r\nparameter=-xcr\r\n");
        Spit(pf.Root() / "custom.ini", "[StudyBrowserForm]\r\nStudyBrowserForm.Caption=Varkon\r\n");
        WriteNodes({{"NODEA", "QRSCP", nodePort}});
        Spit(pf.Root() / "Varkon.INI", "[CustomSettings]\r\nLastQueryTab=0\r\n" + ini);
        NewForm();
        QObject::connect(&folderDialogCloser, &QTimer::timeout, [] {
            QWidget* m = QApplication::activeModalWidget();
            if (m && m->objectName() == "ImportSelectDirDialog") m->close();
        });
        folderDialogCloser.start(20);
    }
    // The main window of the program folder as a start of the program makes it (again after a
    // close), before its Start.
    void NewForm() {
        TStartInfo start;
        start.ProgramFolder = pf.Root().string() + "/";
        start.ExecutablePath = start.ProgramFolder + "varkon";
        form = std::make_unique<TStudyBrowserForm>(start);
        form->ShowMessage = [this](const std::string& m) { messages.push_back(m); };
    }
    // The node list file (before Start): name, AE title, port on 127.0.0.1.
    void WriteNodes(const std::vector<std::tuple<std::string, std::string, int>>& nodes) {
        std::string t = "|\r\n" + std::to_string(nodes.size() + 1) + "|5\r\n21\r\n\r\n\r\nTop\r\n1|0|Name\r\n";
        int row = 1;
        for (const auto& [name, aet, port] : nodes) {
            const std::string r = std::to_string(row++);
            t += "1|" + r + "|" + name + "\r\n2|" + r + "|" + aet + "\r\n3|" + r + "|127.0.0.1\r\n4|" + r + "|" +
                 std::to_string(port) + "\r\n";
        }
        Spit(pf.Root() / "DICOM.txt", t + "\r\n");
    }
    ~Workstation() {
        if (form) {
            // A store server the workstation started itself (its watch restarts one that ended)
            // outlives the window, as it does for a person: the test ends it with its folder.
            form->ServerWatch.Stop(std::chrono::seconds(5));
            if (form->ViewerForm) form->ViewerForm->hide();
            form->close();
            QApplication::processEvents();
            form.reset();
        }
        log.reset();
    }
    bool Start() {
        if (archive && !archive->ok()) return false;
        if (!form->FormCreate()) {
            for (const auto& m : messages) ADD_FAILURE() << m;
            return false;
        }
        log = std::make_unique<core::TProcessLogForm>(nullptr, form->ProgramFolder + "Logs/");
        form->CreateDialogs(log.get());
        if (form->VarkonLogoForm) form->VarkonLogoForm->Timer1->setInterval(20);
        form->resize(1200, 800);
        form->show();
        QElapsedTimer t;
        t.start();
        // The first activation (splash, node lists, index) may take a while on a loaded machine.
        while (form->VarkonLogoForm && t.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 10);
        QApplication::processEvents();
        if (form->VarkonLogoForm) {
            ADD_FAILURE() << "the splash did not close";
            return false;
        }
        return true;
    }
    TStudySearchController& C() { return *form->SearchController; }
    TStudyOpener& O() { return *form->Opener; }
    // "Suchen" on the network tab with NODEA checked.
    void SearchNode(const std::string& name = "") {
        form->PControl->setCurrentWidget(form->NetTab);
        EXPECT_GT(form->CheckListBox1->count(), 0) << "the node list is empty";
        for (int i = 0; i < form->CheckListBox1->count(); ++i) form->CheckListBox1->item(i)->setCheckState(Qt::Checked);
        form->Edit2->setText(QString::fromStdString(name));
        form->RunSearch();
        if (C().Model->rowCount() == 0) {  // say why: the search's log lines
            std::string lines;
            for (const auto& l : log->Lines()) lines += l + "\n";
            ADD_FAILURE() << "the search found nothing; log:\n" << lines;
        }
    }
    void SearchLocal() {
        form->PControl->setCurrentWidget(form->IBTab);
        form->Edit2->clear();
        form->RunSearch();
    }
    int Row(const std::string& uid) {
        for (size_t i = 0; i + 1 < C().StudyList.size(); ++i)
            if (C().StudyList[i].StudyInstanceUID == uid) return int(i);
        return -1;
    }
    void DoubleClick(int row) {
        QTreeView* t = form->StudyInfoTree;
        const QRect r = t->visualRect(C().Model->index(row, 2));
        // As a mouse gives it: press, release, then the double click.
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, r.center());
    }
    void SetMode(int mode) {
        TLocaleSettingsForm* l = form->LocaleSettingsForm;
        (mode == kRetrieveThenShow ? l->RetrieveThenShow : mode == kRetrieveAndShow ? l->RetrieveAndShow : l->JustRetrieve)
            ->setChecked(true);
    }
    // The store server files what it received shortly after the sender was answered.
    bool ArrivesInIndex(const std::string& uid) {
        return WaitUntil([&] { return InIndex(uid); }, std::chrono::seconds(20));
    }
    // The objects of a study the index lists.
    size_t LocalCount(const std::string& uid) {
        core::TpacsDatabaseClass db;
        db.OpenDatabaseFiles(pf.Database().string() + "/");
        return db.StudyInstanceCount(uid);
    }
    bool InIndex(const std::string& uid) {
        core::TpacsDatabaseClass db;
        db.OpenDatabaseFiles(pf.Database().string() + "/");
        std::vector<std::string> uids;
        db.GetAllSUIDSInDB(uids);
        return std::find(uids.begin(), uids.end(), uid) != uids.end();
    }
    controls::TPubStrGrid* History() { return log->findChild<controls::TPubStrGrid*>("JobHistory"); }
    std::vector<std::string> LastHistoryRow() {
        auto* h = History();
        std::vector<std::string> v;
        for (int c = 0; c < 6; ++c) v.push_back(h->Cells(c, h->RowCount() - 1));
        return v;
    }
    std::string Status() { return form->StatusText->text().toStdString(); }
};

// Answers the modal windows that a test's clicks open, as a person does: each step waits until a
// visible modal window of its name is the active one, then acts on it from the event loop (so a
// click that opens the next modal window does not hold up the later steps).
class ModalScript : public QObject {
public:
    using Act = std::function<void(QWidget*)>;
    ModalScript() {
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start(20);
    }
    ModalScript& Then(const QString& name, Act act) {
        steps_.push_back({name, std::move(act)});
        return *this;
    }
    // A message box: its text is kept (what the person read), its OK button pressed.
    ModalScript& ThenInformation() {
        return Then("Information", [this](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box) return;
            Shown.push_back(box->text().toStdString());
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
    }
    // The password question: the text typed into its field, then its OK button.
    ModalScript& ThenPassword(const QString& typed) {
        return Then("PasswordQuery", [typed](QWidget* w) {
            QTest::keyClicks(w->findChild<QLineEdit*>("Edit"), typed);
            QTest::mouseClick(w->findChild<QPushButton*>("OK"), Qt::LeftButton);
        });
    }
    bool Done() const { return steps_.empty() && !pending_; }
    std::vector<std::string> Shown;

private:
    struct Step {
        QString name;
        Act act;
    };
    void Poll() {
        if (steps_.empty() || pending_) return;
        QWidget* m = QApplication::activeModalWidget();
        if (!m || !m->isVisible() || m->objectName() != steps_.front().name) return;
        Act act = std::move(steps_.front().act);
        steps_.pop_front();
        pending_ = true;
        QPointer<QWidget> at(m);
        QTimer::singleShot(0, this, [this, act, at] {
            pending_ = false;
            if (at) act(at);
        });
    }
    QTimer timer_;
    std::deque<Step> steps_;
    bool pending_ = false;
};

// The program's own message boxes and password question for as long as it lives (the test then
// reads and answers them as a person does, ModalScript).
struct QtDialogs {
    QtDialogs() { core::InstallQtDialogHooks(); }
    ~QtDialogs() {
        core::SetInformationHook(nullptr);
        core::SetPasswordHook(nullptr);
        core::SetQuestionHook(nullptr);
    }
};

// A right click as the window system delivers it (through the window, so that the widget gets
// its context menu event too); pos in the widget's coordinates.
inline void RightClick(QWidget* widget, const QPoint& pos) {
    QWidget* top = widget->window();
    QWindow* window = top->windowHandle();
    const QPoint at = widget->mapTo(top, pos);
    QTest::mouseClick(window, Qt::RightButton, {}, at);
}

// A click on a shown menu's entry of that object name (false when the menu has none or does not
// show).
inline bool ClickMenuEntry(QMenu* menu, const QString& name) {
    if (!menu || !WaitUntil([&] { return menu->isVisible(); }, std::chrono::seconds(5))) return false;
    for (QAction* a : menu->actions())
        if (a->objectName() == name || a->text() == name) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
            return true;
        }
    return false;
}

// Where the check box of a row's first cell is drawn: the rectangle the view's delegate tests a
// click against.
inline QRect CheckIndicatorRect(QAbstractItemView* tree, const QModelIndex& index) {
    struct Delegate : QStyledItemDelegate {
        using QStyledItemDelegate::initStyleOption;
    } d;
    QStyleOptionViewItem opt;
    opt.initFrom(tree);
    opt.rect = tree->visualRect(index);
    opt.decorationSize = tree->iconSize().isValid() ? tree->iconSize()
                                                    : QSize(tree->style()->pixelMetric(QStyle::PM_SmallIconSize),
                                                            tree->style()->pixelMetric(QStyle::PM_SmallIconSize));
    d.initStyleOption(&opt, index);
    return tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, tree);
}

inline bool StatusIs(const std::string& status, const std::string& tail) {
    // "hh:mm:ss" + tail
    return status.size() == 8 + tail.size() && status[2] == ':' && status[5] == ':' && status.substr(8) == tail;
}

// The texts a label showed, each time it was painted.
struct PaintedTexts : QObject {
    QLabel* label;
    std::vector<QString> shown;
    explicit PaintedTexts(QLabel* l) : label(l) { label->installEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == label && e->type() == QEvent::Paint && (shown.empty() || shown.back() != label->text()))
            shown.push_back(label->text());
        return false;
    }
    // The texts in the order they were painted, "|" between them.
    std::string Seen() const { return QStringList(shown.begin(), shown.end()).join('|').toStdString(); }
};

}  // namespace b32test
using namespace b32test;
