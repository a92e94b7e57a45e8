// The DICOM node settings dialog in the main window: the administrator gate, the node and
// printer buttons with their refusals, the echo cell against storescp, the worklist values,
// and the node list of the window following the saved file.
#include "browser/tests/workstation_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QTabBar>

#include "browser/nodes/admin_password.h"
#include "browser/nodes/dicom_settings_pages.h"
#include "core/helpers/dialog_hooks.h"
#include "platform/text1252.h"

namespace {

struct Hooks {
    std::vector<std::string> infos;
    std::optional<std::string> typed;  // nullopt: Cancel
    int asked = 0;
    Hooks() {
        core::SetInformationHook([this](const std::string& t) { infos.push_back(t); });
        core::SetPasswordHook([this](const std::string& caption, const std::string& prompt, std::string& v) {
            ++asked;
            EXPECT_EQ(caption, "Administration Login");
            EXPECT_EQ(prompt, "Enter password:");
            if (!typed) return false;
            v = *typed;
            return true;
        });
    }
    ~Hooks() {
        core::SetInformationHook(nullptr);
        core::SetPasswordHook(nullptr);
    }
};

}  // namespace

TEST(DicomSettings, AdministratorGate) {
    const std::string hashed = HashAdminPassword("s3cret", 1000);
    struct Case {
        std::string setting;
        std::optional<std::string> typed;
        bool opens;
        int asked;
        bool wrong;
    } cases[] = {
        {"", std::nullopt, true, 0, false},      {"admin", "admin", true, 1, false},
        {"admin", "Admin", false, 1, true},      {"admin", std::nullopt, false, 1, false},
        {hashed, "s3cret", true, 1, false},      {hashed, hashed, false, 1, true},
    };
    for (const auto& c : cases) {
        Hooks h;
        h.typed = c.typed;
        EXPECT_EQ(AdministratorGate(c.setting), c.opens) << c.setting;
        EXPECT_EQ(h.asked, c.asked);
        EXPECT_EQ(h.infos, c.wrong ? std::vector<std::string>{"Wrong password!"} : std::vector<std::string>{});
    }
}

TEST(DicomSettings, NodeAndPrinterPagesAndTheWindowsNodeList) {
    Workstation w({});
    w.WriteNodes({{"PACS", "PACSAE", 104}});
    ASSERT_TRUE(w.Start());
    Hooks h;
    auto* p = w.form->DicomSettingsForm->findChild<TDicomSettingsPages*>("DicomSettingsPages");
    ASSERT_NE(p, nullptr);
    auto& g = *p->DicomNodeGrid;
    p->FormShow();
    EXPECT_EQ(g.Cells(0, 1), "ECHO");
    EXPECT_EQ(g.Cells(2, 0), "DICOM AE-Titel");
    const int rows = g.RowCount();

    // Add with an empty port: refused, nothing changes.
    p->NodeEdits[0]->setText("SCP");
    p->NodeEdits[1]->setText("SCPAE");
    p->NodeEdits[2]->setText("127.0.0.1");
    p->Button1Click();
    EXPECT_EQ(h.infos, std::vector<std::string>{"No empty fields allowed!"});
    EXPECT_EQ(g.RowCount(), rows);
    // With the port: a new row, the fields emptied.
    varkon::testing::DcmtkPeer scp({"storescp", "-aet", "SCPAE", "{port}"});
    ASSERT_TRUE(scp.running());
    p->NodeEdits[3]->setText(QString::number(scp.port()));
    p->Button1Click();
    ASSERT_EQ(g.RowCount(), rows + 1);
    EXPECT_EQ(g.Cells(1, rows - 1), "SCP");
    EXPECT_EQ(g.Cells(0, rows - 1), "ECHO");
    EXPECT_TRUE(p->NodeEdits[0]->text().isEmpty());
    // "löschen" on the empty last row deletes nothing; "verändern" there fills it and opens a new one.
    g.setRow(g.RowCount() - 1);
    p->Button2Click();
    EXPECT_EQ(g.RowCount(), rows + 1);
    for (int i = 0; i < 4; ++i) p->NodeEdits[size_t(i)]->setText(QString("X%1").arg(i));
    p->Button3Click();
    EXPECT_EQ(g.RowCount(), rows + 2);
    EXPECT_EQ(g.Cells(1, rows), "X0");
    g.setRow(rows);
    p->Button2Click();
    EXPECT_EQ(g.RowCount(), rows + 1);
    // Picking a row fills the fields; an empty cell empties them.
    p->SelectCell(&g, 1, rows - 1);
    EXPECT_EQ(p->NodeEdits[1]->text(), "SCPAE");
    p->SelectCell(&g, 1, g.RowCount() - 1);
    EXPECT_TRUE(p->NodeEdits[1]->text().isEmpty());
    // Echo: only the test cell, against storescp and a closed port.
    EXPECT_EQ(p->MouseDown(&g, 1, rows - 1), "");
    EXPECT_EQ(p->MouseDown(&g, 0, rows - 1), "SCP answered the echo: the connection works.");
    g.setCells(4, rows - 1, std::to_string(varkon::testing::freePort()));
    EXPECT_EQ(p->MouseDown(&g, 0, rows - 1),
              "Nothing listens on the port of SCP. Check the port and whether its DICOM service runs.");
    g.setCells(4, rows - 1, std::to_string(scp.port()));

    // Printers: the AE title is missing.
    auto& pg = *p->PrinterNodeGrid;
    h.infos.clear();
    p->PrintEdits[0]->setText("Film");
    p->PrintEdits[2]->setText("127.0.0.1");
    p->PrintEdits[3]->setText("104");
    p->Button9Click();
    EXPECT_EQ(h.infos, std::vector<std::string>{"No emtpy fields allowed!"});
    p->PrintEdits[1]->setText("PRINTAE");
    p->Magnification->setCurrentText("CUBIC");
    p->Button9Click();
    EXPECT_EQ(pg.Cells(1, 1), "Film");
    EXPECT_EQ(pg.Cells(5, 1), "600 dpi");
    EXPECT_EQ(pg.Cells(6, 1), "CUBIC");
    EXPECT_EQ(pg.Cells(7, 1), "150");
    p->Button6Click();
    EXPECT_TRUE(fs::exists(w.pf.Root() / "Printer.txt"));

    // Worklist: "Save and Exit" keeps the values for the settings file.
    p->WLAET->setText("WLM");
    p->WLIP->setText("127.0.0.1");
    p->WLPort->setText("2004");
    p->StationNameEdit->setText("CT1");
    p->WorklistFields[0]->setChecked(true);
    p->WorklistFields[9]->setChecked(true);
    p->Button5Click();
    EXPECT_EQ(w.form->Settings.WorklistServerAET, "WLM");
    EXPECT_EQ(w.form->Settings.WorklistStationName, "CT1");
    EXPECT_EQ(w.form->Settings.WorklistFields, "1000000001");

    // Save the nodes; the window's node list follows once the dialog closes ("Edit nodes").
    p->Button4Click();
    w.form->Settings.AdminPassword = "admin";
    h.typed = "admin";
    QTimer::singleShot(200, w.form->DicomSettingsForm, [&] { w.form->DicomSettingsForm->close(); });
    w.form->CheckNodesPopup->actions()[2]->trigger();
    EXPECT_EQ(h.asked, 1);
    std::vector<std::string> names;
    for (int i = 0; i < w.form->CheckListBox1->count(); ++i) names.push_back(w.form->CheckListBox1->item(i)->text().toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"PACS", "SCP"}));
    std::string aet;
    w.form->GetDicomNodeAETitle("SCP", aet);
    EXPECT_EQ(aet, "SCPAE");
}

namespace {

// A press on a test cell of the dialog's node grid, where the person sees it: the fixed column's
// strip beside the scrolling cells.
void ClickGridCell(controls::TPubStrGrid* g, int col, int row) {
    if (col < g->FixedCols()) {
        QWidget* pane = g->findChild<QWidget*>("FixedColsPane");
        ASSERT_NE(pane, nullptr);
        int x = 0;
        for (int c = 0; c < col; ++c) x += g->ColWidths(c);
        const QPoint at(x + g->ColWidths(col) / 2, g->rowViewportPosition(row) + g->rowHeight(row) / 2);
        QTest::mouseClick(pane, Qt::LeftButton, {}, at);
    } else {
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(g->model()->index(row, col)).center());
    }
}

}  // namespace

// The way a person gets there: the DICOM settings button behind the administrator password, a
// click on a node's ECHO cell against storescp and against a closed port, and the node list's
// own menu (right click) with its "Edit nodes" and "Echo" entries. Every answer is read from the
// message box that shows.
constexpr const char* kGoneClosed = "Nothing listens on the port of GONE. Check the port and whether its DICOM service runs.";

TEST(DicomSettings, APersonOpensTheNodeSettingsAndTestsTheNodes) {
    varkon::testing::DcmtkPeer scp({"storescp", "-aet", "SCPAE", "{port}"});
    ASSERT_TRUE(scp.running());
    Workstation w({}, "AdminPassword=admin\r\n");
    w.WriteNodes({{"SCP", "SCPAE", scp.port()}, {"GONE", "GONEAE", varkon::testing::freePort()}});
    ASSERT_TRUE(w.Start());
    QtDialogs dialogs;
    QPushButton* b6 = w.form->BitBtn6;
    ASSERT_NE(b6, nullptr);
    EXPECT_TRUE(b6->isVisible());
    EXPECT_EQ(b6->toolTip(), "Dicom Einstellungen");

    // A wrong password: told so, and no dialog.
    {
        ModalScript script;
        script.ThenPassword("nope").ThenInformation();
        QTest::mouseClick(b6, Qt::LeftButton);
        EXPECT_TRUE(WaitUntil([&] { return script.Done(); }, 10s));
        EXPECT_EQ(script.Shown, std::vector<std::string>{"Wrong password!"});
        EXPECT_FALSE(w.form->DicomSettingsForm->isVisible());
    }
    // The right one: the dialog, where the ECHO cells answer and a name cell does not.
    {
        ModalScript script;
        auto inDialog = [&](std::function<void(TDicomSettingsPages&)> act) {
            script.Then("DicomSettingsForm", [act](QWidget* d) {
                act(*d->findChild<TDicomSettingsPages*>("DicomSettingsPages"));
            });
        };
        bool echoShown = false, nameSilent = false;
        script.ThenPassword("admin");
        inDialog([&](TDicomSettingsPages& p) {
            echoShown = p.DicomNodeGrid->Cells(0, 1) == "ECHO" && p.DicomNodeGrid->Cells(0, 2) == "ECHO";
            ClickGridCell(p.DicomNodeGrid, 0, 1);
        });
        script.ThenInformation();
        inDialog([](TDicomSettingsPages& p) { ClickGridCell(p.DicomNodeGrid, 0, 2); });
        script.ThenInformation();
        inDialog([&](TDicomSettingsPages& p) {
            ClickGridCell(p.DicomNodeGrid, 1, 1);  // the name: no echo, no box
            QTest::qWait(300);
            nameSilent = QApplication::activeModalWidget() == p.parent();
            QTest::mouseClick(p.parent()->findChild<QPushButton*>("Button4"), Qt::LeftButton);  // "speichern"
        });
        QTest::mouseClick(b6, Qt::LeftButton);  // returns when the dialog has closed
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(echoShown);
        EXPECT_EQ(script.Shown, (std::vector<std::string>{"SCP answered the echo: the connection works.", kGoneClosed}));
        EXPECT_TRUE(nameSilent);
        EXPECT_FALSE(w.form->DicomSettingsForm->isVisible());
    }
    // The node list's menu: a right click on a node, then "Echo" (that node) and "Edit nodes".
    QListWidget* nodes = w.form->CheckListBox1;
    ASSERT_EQ(nodes->count(), 2);
    for (auto [row, expected] : {std::pair{0, "SCP answered the echo: the connection works."}, {1, kGoneClosed}}) {
        ModalScript script;
        script.ThenInformation();
        RightClick(nodes->viewport(), nodes->visualItemRect(nodes->item(row)).center());
        ASSERT_TRUE(ClickMenuEntry(w.form->CheckNodesPopup, "Echo"));
        EXPECT_TRUE(WaitUntil([&] { return script.Done(); }, 10s));
        EXPECT_EQ(script.Shown, std::vector<std::string>{expected}) << row;
    }
    {
        ModalScript script;
        bool opened = false;
        script.ThenPassword("admin").Then("DicomSettingsForm", [&](QWidget* d) {
            opened = true;
            d->close();
        });
        RightClick(nodes->viewport(), nodes->visualItemRect(nodes->item(0)).center());
        ASSERT_TRUE(ClickMenuEntry(w.form->CheckNodesPopup, "Edit nodes"));
        EXPECT_TRUE(WaitUntil([&] { return script.Done(); }, 10s));
        EXPECT_TRUE(opened);
    }
}

// Under a real X server (xvfb-run): the node settings dialog opened by the DICOM settings button
// of the main window, taken from the screen. Its node rows show their ECHO cells bold on sky blue.
TEST(DicomSettings, ScreenshotUnderX) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
    Workstation w({});
    w.WriteNodes({{"PACS", "PACSAE", 104}, {"ARCHIVE", "ARCHAE", 11112}});
    ASSERT_TRUE(w.Start());
    QImage shot;
    QRect echo;
    int blue = 0;
    auto skyBlue = [&] {
        blue = 0;
        for (int y = echo.top(); y <= echo.bottom(); ++y)
            for (int x = echo.left(); x <= echo.right(); ++x) blue += shot.pixel(x, y) == qRgb(166, 202, 240);
        return blue > echo.width() * echo.height() / 3;
    };
    ModalScript script;
    script.Then("DicomSettingsForm", [&](QWidget* d) {
        d->raise();
        d->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
        // The screen as a person sees it once the X server has shown and painted the dialog: on
        // a loaded machine that can take seconds, so the picture is taken until the cells show.
        WaitUntil([&] {
            auto* g = d->findChild<controls::TPubStrGrid*>("DicomNodeGrid");
            QWidget* pane = g->findChild<QWidget*>("FixedColsPane");
            echo = QRect(pane->mapToGlobal(QPoint(0, g->rowViewportPosition(1))),
                         QSize(g->ColWidths(0), g->rowHeight(1) * 2));
            shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
            return skyBlue();
        }, 15s);
        d->close();
    });
    QTest::mouseClick(w.form->BitBtn6, Qt::LeftButton);
    ASSERT_TRUE(script.Done());
    ASSERT_FALSE(shot.isNull());
    const std::string file = std::getenv("VARKON_SCREENSHOT") ? std::getenv("VARKON_SCREENSHOT")
                                                               : std::string(VARKON_BINARY_DIR) + "/dicom_settings.png";
    ASSERT_TRUE(shot.save(QString::fromStdString(file)));
    EXPECT_TRUE(skyBlue()) << blue << " sky blue pixels in " << echo.x() << "," << echo.y() << " " << echo.width()
                           << "x" << echo.height();
}

// Nodes added to an empty list, as a person does it: each new row's test cell reads "ECHO" whole
// at once (its column as wide as the bold text), and the nodes the person checked in the
// window's node list stay checked after the dialog's "speichern" and "Save and Exit"; a node
// that is gone is gone from the list.
TEST(DicomSettings, AddedNodesShowTheirEchoCellAndCheckedNodesStayChecked) {
    Workstation w({});
    w.WriteNodes({});
    ASSERT_TRUE(w.Start());
    QListWidget* nodes = w.form->CheckListBox1;
    ASSERT_EQ(nodes->count(), 0);
    auto names = [&] {
        std::vector<std::pair<std::string, bool>> v;
        for (int i = 0; i < nodes->count(); ++i)
            v.emplace_back(nodes->item(i)->text().toStdString(), nodes->item(i)->checkState() == Qt::Checked);
        return v;
    };
    // Types a node into the dialog's fields and presses "hinzufügen"; the new row's test cell
    // must show "ECHO" whole.
    auto addNode = [](TDicomSettingsPages& p, const QString& name, const QString& aet) {
        const QStringList fields = {name, aet, "127.0.0.1", "104"};
        for (int i = 0; i < 4; ++i) {
            p.NodeEdits[size_t(i)]->clear();
            QTest::keyClicks(p.NodeEdits[size_t(i)], fields[i]);
        }
        QTest::mouseClick(p.parent()->findChild<QPushButton*>("Button1"), Qt::LeftButton);
        auto* g = p.DicomNodeGrid;
        int row = 1;
        while (row < g->RowCount() && g->Cells(1, row) != name.toStdString()) ++row;
        ASSERT_LT(row, g->RowCount()) << name.toStdString();
        EXPECT_EQ(g->Cells(0, row), "ECHO");
        QFont bold = g->font();
        bold.setBold(true);
        EXPECT_GE(g->ColWidths(0), QFontMetrics(bold).horizontalAdvance("ECHO")) << "the test cell is cut";
    };
    auto inDialog = [](ModalScript& script, std::function<void(TDicomSettingsPages&)> act) {
        script.Then("DicomSettingsForm",
                    [act](QWidget* d) { act(*d->findChild<TDicomSettingsPages*>("DicomSettingsPages")); });
    };
    {
        ModalScript script;
        inDialog(script, [&](TDicomSettingsPages& p) {
            addNode(p, "PACSA", "AEA");
            addNode(p, "PACSB", "AEB");
            QTest::mouseClick(p.parent()->findChild<QPushButton*>("Button4"), Qt::LeftButton);  // "speichern"
        });
        QTest::mouseClick(w.form->BitBtn6, Qt::LeftButton);
        EXPECT_TRUE(script.Done());
    }
    ASSERT_EQ(names(), (std::vector<std::pair<std::string, bool>>{{"PACSA", false}, {"PACSB", false}}));
    // The person ticks PACSB at its check box.
    QTest::mouseClick(nodes->viewport(), Qt::LeftButton, {},
                      CheckIndicatorRect(nodes, nodes->model()->index(1, 0)).center());
    ASSERT_EQ(names(), (std::vector<std::pair<std::string, bool>>{{"PACSA", false}, {"PACSB", true}}));
    // A third node and "speichern", then the worklist page's "Save and Exit".
    for (const char* close : {"Button4", "Button5"}) {
        ModalScript script;
        inDialog(script, [&, close](TDicomSettingsPages& p) {
            if (std::string(close) == "Button4") addNode(p, "PACSC", "AEC");
            else {  // a click on the worklist page's tab
                QTabBar* tabs = p.PageControl1->tabBar();
                QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(tabs->count() - 1).center());
            }
            QTest::mouseClick(p.parent()->findChild<QPushButton*>(close), Qt::LeftButton);
        });
        QTest::mouseClick(w.form->BitBtn6, Qt::LeftButton);
        EXPECT_TRUE(script.Done()) << close;
        EXPECT_EQ(names(), (std::vector<std::pair<std::string, bool>>{{"PACSA", false}, {"PACSB", true}, {"PACSC", false}}))
            << close;
    }
    // PACSB deleted ("löschen" on its row) and saved: gone, and nothing else checked.
    {
        ModalScript script;
        inDialog(script, [](TDicomSettingsPages& p) {
            p.DicomNodeGrid->setRow(2);
            QTest::mouseClick(p.parent()->findChild<QPushButton*>("Button2"), Qt::LeftButton);
            QTest::mouseClick(p.parent()->findChild<QPushButton*>("Button4"), Qt::LeftButton);
        });
        QTest::mouseClick(w.form->BitBtn6, Qt::LeftButton);
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(names(), (std::vector<std::pair<std::string, bool>>{{"PACSA", false}, {"PACSC", false}}));
}

// The header rows of the node and printer lists read as the labels beside the fields, in the
// language the installation chose (the shipped language file as custom.ini): an English
// installation shows no German column title.
// A German installation: the person picks each magnification and border density with the keys
// and adds a printer for it; the saved printer list keeps the values the films are sent with,
// never the shown texts. A row an earlier release wrote with shown texts picks its items.
TEST(DicomSettings, PrinterChoicesAreKeptByTheirValues) {
    Workstation w({});
    Spit(w.pf.Root() / "custom.ini", Slurp(VARKON_SOURCE_DIR "/Lang/DE.ini"));
    Spit(w.pf.Root() / "Printer.txt", "|\r\n2|8\r\n21\r\n\r\n\r\nTop\r\n1|0|Name\r\n1|1|Alt\r\n2|1|OLDAE\r\n"
                                      "3|1|127.0.0.1\r\n4|1|104\r\n5|1|300 dpi\r\n6|1|BILINIAR\r\n7|1|White\r\n\r\n");
    ASSERT_TRUE(w.Start());
    QStringList magnifications, densities, legacy;
    ModalScript script;
    script.Then("DicomSettingsForm", [&](QWidget* d) {
        auto* p = d->findChild<TDicomSettingsPages*>("DicomSettingsPages");
        for (int i = 0; i < p->Magnification->count(); ++i) magnifications << p->Magnification->itemText(i);
        for (int i = 0; i < p->Density->count(); ++i) densities << p->Density->itemText(i);
        p->PageControl1->setCurrentIndex(1);
        p->SelectCell(p->PrinterNodeGrid, 1, 1);  // the old printer's row
        legacy << p->Resolution->currentText() << p->Magnification->currentText() << p->Density->currentText();
        auto pick = [](QComboBox* box, int item) {
            box->setFocus();
            QTest::keyClick(box, Qt::Key_Home);
            for (int k = 0; k < item; ++k) QTest::keyClick(box, Qt::Key_Down);
        };
        for (QLineEdit* e : p->PrintEdits) e->clear();  // the old printer's fields, taken by the pick above
        for (int i = 0; i < 5; ++i) {
            QTest::keyClicks(p->PrintEdits[0], QString("Film%1").arg(i));
            QTest::keyClicks(p->PrintEdits[1], "PRINTSCP");
            QTest::keyClicks(p->PrintEdits[2], "127.0.0.1");
            QTest::keyClicks(p->PrintEdits[3], "104");
            pick(p->Magnification, i);
            pick(p->Density, i % 4);
            QTest::mouseClick(d->findChild<QPushButton*>("Button9"), Qt::LeftButton);
        }
        QTest::mouseClick(d->findChild<QPushButton*>("Button6"), Qt::LeftButton);
    });
    QTest::mouseClick(w.form->BitBtn6, Qt::LeftButton);
    ASSERT_TRUE(script.Done());
    EXPECT_EQ(magnifications, (QStringList{"REPLICATE", "BILINIAR", "BICUBIC", "CUBIC", "NONE"}));
    EXPECT_EQ(densities, (QStringList{"150", "20", "Schwarz", QString::fromUtf8("Wei\u00df")}));
    EXPECT_EQ(legacy, (QStringList{"300 dpi", "BILINIAR", QString::fromUtf8("Wei\u00df")}));
    // What the saved list holds, read from its file.
    const std::string saved = Slurp(w.pf.Root() / "Printer.txt");
    const char* magnification[] = {"REPLICATE", "BILINEAR", "BICUBIC", "CUBIC", "NONE"};
    const char* density[] = {"150", "20", "BLACK", "WHITE", "150"};
    for (int i = 0; i < 5; ++i) {
        const std::string row = std::to_string(i + 2);
        EXPECT_NE(saved.find("1|" + row + "|Film" + std::to_string(i) + "\r\n"), std::string::npos) << saved;
        EXPECT_NE(saved.find("6|" + row + "|" + magnification[i] + "\r\n"), std::string::npos) << row << saved;
        EXPECT_NE(saved.find("7|" + row + "|" + density[i] + "\r\n"), std::string::npos) << row << saved;
    }
    for (const char* shown : {"Schwarz", "Wei\xDF"}) EXPECT_EQ(saved.find(std::string("|") + shown), std::string::npos) << shown;
}

// The echo cells of a good node, a refusing one, one called by an AE title it does not know and a
// closed port, pressed in an English and in a German installation: each answer names its cause
// in the installation's language.
TEST(DicomSettings, EchoAnswersNameTheirCauseInTheInstallationsLanguage) {
    varkon::testing::TempDir dir("echo");
    varkon::testing::DcmtkPeer good({"storescp", "-aet", "SCPAE", "{port}"});
    varkon::testing::DcmtkPeer refusing({"storescp", "--refuse", "-od", dir.str(), "{port}"});
    fs::create_directories(dir / "db");
    std::ofstream(dir / "dcmqrscp.cfg") << "NetworkTCPPort = 104\nMaxPDUSize = 16384\nMaxAssociations = 4\n"
                                        << "HostTable BEGIN\nHostTable END\nVendorTable BEGIN\nVendorTable END\n"
                                        << "AETable BEGIN\nQRSCP " << (dir / "db").string() << " RW (100, 64mb) ANY\nAETable END\n";
    varkon::testing::DcmtkPeer archive({"dcmqrscp", "-c", (dir / "dcmqrscp.cfg").string(), "{port}"}, dir.str());
    ASSERT_TRUE(good.running() && refusing.running() && archive.running());
    const struct {
        const char* file;
        std::vector<std::string> shown;
    } cases[] = {
        {"EN.ini",
         {"Good answered the echo: the connection works.", "Refusing refused the association.",
          "Archive does not know the AE title it was called by (NOSUCHAE). Check the node's AE title.",
          "Nothing listens on the port of Closed. Check the port and whether its DICOM service runs."}},
        {"DE.ini",
         {"Good hat auf das Echo geantwortet: Die Verbindung funktioniert.", "Refusing hat die Verbindung abgelehnt.",
          "Archive kennt den AE-Titel nicht, mit dem es gerufen wurde (NOSUCHAE). Pr\u00fcfen Sie den AE-Titel des Knotens.",
          "Am Port von Closed antwortet kein Dienst. Pr\u00fcfen Sie den Port und ob sein DICOM-Dienst l\u00e4uft."}},
    };
    for (const auto& c : cases) {
        Workstation w({});
        w.WriteNodes({{"Good", "SCPAE", good.port()},
                      {"Refusing", "STORESCP", refusing.port()},
                      {"Archive", "NOSUCHAE", archive.port()},
                      {"Closed", "CLOSEDAE", varkon::testing::freePort()}});
        Spit(w.pf.Root() / "custom.ini", Slurp(std::string(VARKON_SOURCE_DIR "/Lang/") + c.file));
        ASSERT_TRUE(w.Start());
        auto* p = w.form->DicomSettingsForm->findChild<TDicomSettingsPages*>("DicomSettingsPages");
        ASSERT_NE(p, nullptr);
        p->FormShow();
        std::vector<std::string> shown;
        for (int row = 1; row <= 4; ++row)
            shown.push_back(varkon::platform::cp1252ToUtf8(p->MouseDown(p->DicomNodeGrid, 0, row)));
        EXPECT_EQ(shown, c.shown) << c.file;
    }
}

TEST(DicomSettings, ListHeadersFollowTheLanguageFile) {
    struct Case {
        const char* file;
        std::vector<std::string> nodes, printers;
    } cases[] = {
        {"EN.ini",
         {"Logical name", "DICOM AE title", "IP address", "Port number"},
         {"Logical name", "DICOM AE title", "IP address", "Port number", "Resolution", "Magnification", "Border Density"}},
        {"DE.ini",
         {"Logischer Name", "DICOM AE-Titel", "IP-Adresse", "Port-Nummer"},
         {"Logischer Name", "DICOM AE-Titel", "IP-Adresse", "Port-Nummer", "Aufl\xF6sung", "Vergr\xF6\xDF" "erung",
          "Randdichte"}},
    };
    for (const Case& c : cases) {
        Workstation w({});
        w.WriteNodes({{"PACS", "PACSAE", 104}});
        Spit(w.pf.Root() / "custom.ini", Slurp(std::string(VARKON_SOURCE_DIR "/Lang/") + c.file));
        ASSERT_TRUE(w.Start());
        std::vector<std::string> nodes, printers;
        ModalScript script;
        script.Then("DicomSettingsForm", [&](QWidget* d) {
            auto* p = d->findChild<TDicomSettingsPages*>("DicomSettingsPages");
            for (int col = 1; col <= 4; ++col) nodes.push_back(p->DicomNodeGrid->Cells(col, 0));
            for (int col = 1; col <= 7; ++col) printers.push_back(p->PrinterNodeGrid->Cells(col, 0));
            d->close();
        });
        QTest::mouseClick(w.form->BitBtn6, Qt::LeftButton);
        ASSERT_TRUE(script.Done()) << c.file;
        EXPECT_EQ(nodes, c.nodes) << c.file;
        EXPECT_EQ(printers, c.printers) << c.file;
    }
}
