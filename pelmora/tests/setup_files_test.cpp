// The setup folder's generated texts: the English language file gives a form back its own texts
// through the workstation's translation, and the presets file reads back as the six presets.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <fstream>
#include <sstream>

#include "controls/widgets/pubstrgridfile.h"
#include "controls/widgets/richbuttons.h"
#include "core/processlog/form/process_log_form.h"
#include "core/translate/translation.h"
#include "pelmora/setup/setup_files.h"
#include "platform/ini.h"
#include "platform/testing/tempdir.h"

using namespace varkon;

TEST(SetupFiles, EnglishLanguageFileRestoresTheForms) {
    core::TProcessLogForm original;
    const std::string text = pelmora::LanguageFileText({&original});
    EXPECT_NE(text.find("ProcessLogForm.Caption=Process Manager\r\n"), std::string::npos) << text;

    // Another form whose texts were all changed gets the English ones back.
    core::TProcessLogForm changed;
    changed.setWindowTitle("x");
    for (QObject* c : changed.findChildren<QObject*>()) {
        if (auto* b = qobject_cast<QAbstractButton*>(c); b && !b->text().isEmpty()) b->setText("x");
        if (auto* l = qobject_cast<QLabel*>(c); l && !l->text().isEmpty()) l->setText("x");
        if (auto* g = qobject_cast<QGroupBox*>(c); g && !g->title().isEmpty()) g->setTitle("x");
    }
    ASSERT_NE(pelmora::LanguageFileText({&changed}), text);
    platform::IniFile ini;
    ini.loadFromText(text);
    core::TranslateComponents({&changed}, ini);
    EXPECT_EQ(pelmora::LanguageFileText({&changed}), text);
}

// The font box's items are the fonts of the machine the file is made on: no texts, so the
// language file leaves them out (and names the box as one filled at run time), whichever fonts
// the machine has; a box of the program's own items keeps them.
TEST(SetupFiles, FontNamesAreNoTexts) {
    QWidget form;
    form.setObjectName("ReportWriterForm");
    auto* fonts = new controls::TscFontComboBox(&form);
    fonts->setObjectName("scFontComboBox1");
    fonts->setToolTip("Font");
    auto* sizes = new QComboBox(&form);
    sizes->setObjectName("SizeBox");
    sizes->addItems({"Small", "Large"});
    std::string first;
    for (const std::vector<controls::TscFontComboBox::Face>& machine :
         {std::vector<controls::TscFontComboBox::Face>{{"DejaVu Sans", "TA"}, {"Liberation Serif", "TA"}},
          std::vector<controls::TscFontComboBox::Face>{{"Nimbus Sans", "TA"}, {"URW Bookman", "TA"}, {"Lato", "TA"}}}) {
        fonts->FillFontListFrom(machine);
        ASSERT_GT(fonts->count(), 0);
        std::vector<std::string> filled;
        const std::string text = pelmora::LanguageFileText({&form}, &filled);
        EXPECT_EQ(text.find("scFontComboBox1.items"), std::string::npos) << text;
        EXPECT_NE(text.find("ReportWriterForm.scFontComboBox1.Hint=Font\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("ReportWriterForm.SizeBox.items[1]=Large\r\n"), std::string::npos) << text;
        EXPECT_EQ(filled, std::vector<std::string>{"ReportWriterForm.scFontComboBox1"});
        if (first.empty()) first = text;
        EXPECT_EQ(text, first) << "the file depends on the machine's fonts";
    }
}

TEST(SetupFiles, WindowPresets) {
    varkon::testing::TempDir tmp("presets");
    for (bool german : {false, true}) {
        const std::string path = (tmp / "windows.txt").string();
        pelmora::WriteWindowPresets(path, german);
        std::ifstream in(path, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        const auto grid = controls::ReadPubStrGridFile(ss.str());
        EXPECT_EQ(grid.Error, "");
        EXPECT_EQ(grid.RowCount, 8);
        EXPECT_EQ(grid.ColCount, 4);
        std::vector<std::string> rows(8);
        for (const auto& c : grid.Cells) rows[c.Row] += (rows[c.Row].empty() ? "" : "|") + c.Text;
        EXPECT_EQ(rows, (std::vector<std::string>{
                            german ? "Fenstername|WinCenter|WinWidth" : "Window name|WinCenter|WinWidth",
                            german ? "Gehirn|50|80" : "Brain|50|80",
                            german ? "Sch\xE4" "del|1000|3500" : "Skull|1000|3500",
                            german ? "Lunge|-400|1400" : "Lung|-400|1400", "Mediastinum|50|300", "Abdomen|50|350",
                            german ? "Knochen|800|1800" : "Bones|800|1800", ""}));
    }
}

// Values of the English file replace the forms' own texts; its other keys are added.
TEST(SetupFiles, EnglishFileLaidOverTheFormTexts) {
    varkon::testing::TempDir tmp("overlay");
    const std::string path = (tmp / "EN.ini").string();
    std::ofstream(path, std::ios::binary) << "[A]\nA.x=Patient name\nA.z=new\n[B]\nB.c=1\n";
    EXPECT_EQ(pelmora::OverlaidLanguageText("[A]\r\nA.x=Name des Patienten\r\nA.y=keep\r\n", path),
              "[A]\r\nA.x=Patient name\r\nA.y=keep\r\nA.z=new\r\n[B]\r\nB.c=1\r\n");
    EXPECT_EQ(pelmora::OverlaidLanguageText("[A]\r\nA.x=1\r\n", (tmp / "missing.ini").string()), "[A]\r\nA.x=1\r\n");
}
