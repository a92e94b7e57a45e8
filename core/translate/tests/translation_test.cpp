#include "core/translate/translation.h"

#include "controls/widgets/richbuttons.h"
#include "platform/testing/tempdir.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <cstring>
#include <fstream>

using namespace varkon::core;

namespace {

struct SettingsForm {
    QWidget form;
    QLabel* label;
    QPushButton* ok;
    QLineEdit* edit;
    QPlainTextEdit* memo;
    QListWidget* list;
    QComboBox* combo;
    QGroupBox* group;
    QRadioButton *r0, *r1;
    explicit SettingsForm(const char* name = "SettingsForm") {
        form.setObjectName(name);
        form.setWindowTitle("Settings");
        auto* lay = new QVBoxLayout(&form);
        label = new QLabel("Port:", &form);
        label->setObjectName("Label1");
        ok = new QPushButton("OK", &form);
        ok->setObjectName("OkBtn");
        ok->setToolTip("Apply");
        edit = new QLineEdit("104", &form);
        edit->setObjectName("Edit1");
        memo = new QPlainTextEdit("first\nsecond\nthird", &form);
        memo->setObjectName("Messages");
        list = new QListWidget(&form);
        list->setObjectName("ListBox1");
        list->addItems({"a", "b"});
        combo = new QComboBox(&form);
        combo->setObjectName("ComboBox1");
        combo->addItems({"x", "y"});
        group = new QGroupBox("Mode", &form);
        group->setObjectName("RadioGroup1");
        r0 = new QRadioButton("Fast", group);
        r1 = new QRadioButton("Safe", group);
        for (QWidget* w : std::initializer_list<QWidget*>{label, ok, edit, memo, list, combo, group}) lay->addWidget(w);
    }
};

varkon::platform::IniFile iniOf(const std::string& text) {
    varkon::platform::IniFile ini;
    ini.loadFromText(text);
    return ini;
}

}  // namespace

TEST(Translation, LanguageFileAppliedToAForm) {
    SettingsForm f;
    const auto ini = iniOf(
        "[SettingsForm]\r\n"
        "SettingsForm.Caption=Einstellungen\r\n"
        "SettingsForm.Label1.Caption=Anschlu\xDF" ":\r\n"
        "SettingsForm.OkBtn.Caption=\xDC" "bernehmen\r\n"
        "SettingsForm.OkBtn.Hint=Werte \xFC" "bernehmen\r\n"
        "SettingsForm.Edit1.Caption=ignored: an edit has no caption\r\n"
        "SettingsForm.Messages.lines[0]=erste\r\n"
        "SettingsForm.Messages.lines[1]=fsdef\r\n"
        "SettingsForm.Messages.lines[2]=\r\n"
        "SettingsForm.Messages.lines[3]=no fourth line to replace\r\n"
        "SettingsForm.ListBox1.items[1]=B\r\n"
        "SettingsForm.ComboBox1.items[0]=X\r\n"
        "SettingsForm.ComboBox1.items[5]=beyond the count\r\n"
        "SettingsForm.RadioGroup1.Caption=Modus\r\n"
        "SettingsForm.RadioGroup1.items[0]=\r\n"
        "SettingsForm.RadioGroup1.items[1]=Sicher\r\n"
        "SettingsForm.Unknown.Caption=nothing\r\n");
    TranslateComponents({&f.form}, ini);
    EXPECT_EQ(f.form.windowTitle(), "Einstellungen");
    EXPECT_EQ(f.label->text(), QString::fromUtf8("Anschluß:"));
    EXPECT_EQ(f.ok->text(), QString::fromUtf8("Übernehmen"));
    EXPECT_EQ(f.ok->toolTip(), QString::fromUtf8("Werte übernehmen"));
    EXPECT_EQ(f.edit->text(), "104");
    EXPECT_EQ(f.memo->toPlainText(), "erste\nsecond\n");  // an empty value empties the line
    EXPECT_EQ(f.list->item(0)->text(), "a");
    EXPECT_EQ(f.list->item(1)->text(), "B");
    EXPECT_EQ(f.list->count(), 2);
    EXPECT_EQ(f.combo->itemText(0), "X");
    EXPECT_EQ(f.combo->count(), 2);
    EXPECT_EQ(f.group->title(), "Modus");
    EXPECT_EQ(f.r0->text(), "Fast");  // radio items: an empty value keeps the item
    EXPECT_EQ(f.r1->text(), "Sicher");
}

// Setting a memo's text frees objects inside it; a walk that still held them read them inside Qt,
// which is not instrumented. The test run fills every freed block, so such a read meets the fill,
// not the old contents that let it pass unseen; this holds the run to that.
TEST(Translation, ReadsOfFreedMemoryInsideQtMeetTheFill) {
#if defined(__SANITIZE_ADDRESS__) || (defined(__has_feature) && __has_feature(address_sanitizer))
    char* block = new char[256];
    std::memset(block, 'A', 256);
    const char* freed = block;
    delete[] block;
    // The first bytes of a freed block hold the allocator's own records; qChecksum reads in Qt.
    EXPECT_EQ(qChecksum(QByteArrayView(freed + 16, 240)), qChecksum(QByteArray(240, '\x55')))
        << "freed blocks are not filled (ASAN_OPTIONS max_free_fill_size, as ./test sets it): a read "
           "of freed memory inside Qt would find the old contents and pass";
#else
    GTEST_SKIP() << "only the instrumented build fills freed blocks";
#endif
}

TEST(Translation, MissingSectionsFilesAndProperties) {
    SettingsForm f("OtherForm");
    TranslateComponents({&f.form}, iniOf("[SettingsForm]\r\nSettingsForm.Caption=X\r\n"));
    EXPECT_EQ(f.form.windowTitle(), "Settings");
    EXPECT_FALSE(SetStringPropByName(f.edit, "Caption", "x"));
    EXPECT_FALSE(SetStringPropByName(f.ok, "Caption", ""));
    EXPECT_TRUE(SetStringPropByName(f.edit, "text", "105"));
    EXPECT_EQ(f.edit->text(), "105");
    EXPECT_FALSE(SetStringPropByName(f.edit, "nonexistent", "x"));
    EXPECT_FALSE(SetStringPropByName(nullptr, "Caption", "x"));

    varkon::testing::TempDir dir;
    EXPECT_EQ(OpenIniInFolder(dir.str(), "custom.ini"), nullptr);
    std::ofstream(dir / "Custom.INI", std::ios::binary) << "[OtherForm]\r\nOtherForm.Caption=Andere\r\n";
    auto ini = OpenIniInFolder(dir.str(), "custom.ini");
    ASSERT_NE(ini, nullptr);
    TranslateComponents({&f.form}, *ini);
    EXPECT_EQ(f.form.windowTitle(), "Andere");
    EXPECT_EQ(OpenLanguageFile(-1), nullptr);
    EXPECT_EQ(OpenLanguageFile(4), nullptr);
    EXPECT_STREQ(LanguageFileName(3), "Custom.ini");
}

TEST(Translation, TabPageAndPopupMenuCaptions) {
    QWidget form;
    form.setObjectName("OptionsForm");
    auto* tabs = new QTabWidget(&form);
    tabs->setObjectName("PageControl1");
    auto* page0 = new QWidget;
    page0->setObjectName("TabSheet1");
    auto* page1 = new QWidget;
    page1->setObjectName("TabSheet2");
    tabs->addTab(page0, "General");
    tabs->addTab(page1, "Network");
    auto* popup = new QMenu("Tools", &form);
    popup->setObjectName("ToolsMenu");
    auto* sub = popup->addMenu("Export");
    sub->setObjectName("ExportMenu");
    auto* item = popup->addAction("Options");
    item->setObjectName("OptionsItem");
    TranslateComponents({&form}, iniOf("[OptionsForm]\r\n"
                                       "OptionsForm.TabSheet1.Caption=Allgemein\r\n"
                                       "OptionsForm.ToolsMenu.Caption=Extras\r\n"
                                       "OptionsForm.ExportMenu.Caption=Ausgabe\r\n"
                                       "OptionsForm.OptionsItem.Caption=Optionen\r\n"));
    EXPECT_EQ(tabs->tabText(0), "Allgemein");
    EXPECT_EQ(tabs->tabText(1), "Network");
    EXPECT_EQ(popup->title(), "Extras");
    EXPECT_EQ(sub->title(), "Ausgabe");
    EXPECT_EQ(sub->menuAction()->text(), "Ausgabe");  // what the parent menu shows
    EXPECT_TRUE(sub->windowTitle().isEmpty());
    EXPECT_EQ(item->text(), "Optionen");
}

// A form's section reaches only what the form owns: a dialog parented to it (a window of its
// own), a form listed beside it and embedded in it, and what lies inside them keep their texts
// or take their own sections' texts, even where their components carry the same names.
TEST(Translation, EachFormTakesOnlyItsOwnSection) {
    SettingsForm main("MainForm");
    auto* dialog = new QWidget(&main.form, Qt::Dialog);
    dialog->setObjectName("DiscForm");
    auto* discOk = new QPushButton("Brennen", dialog);
    discOk->setObjectName("OkBtn");
    auto* discLabel = new QLabel("Ziel", dialog);
    discLabel->setObjectName("Label1");
    auto* embedded = new QWidget(&main.form);  // a form shown inside the main form
    embedded->setObjectName("MailForm");
    auto* mailGroup = new QGroupBox("Empf\xC3\xA4nger", embedded);
    mailGroup->setObjectName("RadioGroup1");
    auto* popup = new QMenu("Extras", &main.form);  // a popup menu stays the form's
    popup->setObjectName("PopupMenu1");
    const auto ini = iniOf(
        "[MainForm]\nMainForm.OkBtn.Caption=Export\nMainForm.Label1.Caption=From:\n"
        "MainForm.RadioGroup1.Caption=Search\nMainForm.PopupMenu1.Caption=Tools\n"
        "[DiscForm]\nDiscForm.Label1.Caption=Target\n");
    const std::vector<QWidget*> forms = FormsBelow({&main.form, embedded});
    EXPECT_EQ(forms, (std::vector<QWidget*>{&main.form, embedded, dialog}));
    TranslateComponents(forms, ini);
    EXPECT_EQ(main.ok->text(), "Export");
    EXPECT_EQ(main.label->text(), "From:");
    EXPECT_EQ(main.group->title(), "Search");
    EXPECT_EQ(popup->title(), "Tools");
    EXPECT_EQ(discOk->text(), "Brennen");      // the main form's key does not leak
    EXPECT_EQ(discLabel->text(), "Target");    // its own section does apply
    EXPECT_EQ(mailGroup->title(), QString::fromUtf8("Empf\xC3\xA4nger"));
    std::vector<std::string> owned;
    for (QObject* c : OwnedComponents(&main.form, forms)) owned.push_back(c->objectName().toStdString());
    EXPECT_EQ(owned, (std::vector<std::string>{"Label1", "OkBtn", "Edit1", "Messages", "ListBox1", "ComboBox1",
                                               "RadioGroup1", "PopupMenu1"}));
}

// The font box lists the fonts of the machine it runs on. A language file made on another machine
// names that machine's fonts as items: they must not rename this machine's entries, while the
// box's hint is a text like any other.
TEST(Translation, FontBoxKeepsTheMachinesFonts) {
    QWidget form;
    form.setObjectName("ReportWriterForm");
    auto* box = new varkon::controls::TscFontComboBox(&form);
    box->setObjectName("scFontComboBox1");
    box->setToolTip("Font");
    box->FillFontListFrom({{"Nimbus Sans", "TA"}, {"URW Bookman", "TA"}, {"Liberation Serif", "TA"}});
    const QStringList before{"Liberation Serif=TA", "Nimbus Sans=TA", "URW Bookman=TA"};
    auto items = [box] {
        QStringList s;
        for (int i = 0; i < box->count(); ++i) s << box->itemText(i);
        return s;
    };
    ASSERT_EQ(items(), before);
    EXPECT_TRUE(ItemsFilledAtRunTime(box));
    TranslateComponents({&form}, iniOf("[ReportWriterForm]\r\n"
                                       "ReportWriterForm.scFontComboBox1.Hint=Schriftart\r\n"
                                       "ReportWriterForm.scFontComboBox1.items[0]=DejaVu Math TeX Gyre=TA\r\n"
                                       "ReportWriterForm.scFontComboBox1.items[1]=DejaVu Sans=TA\r\n"));
    EXPECT_EQ(items(), before);
    EXPECT_EQ(box->toolTip(), "Schriftart");
    box->setFontName("URW Bookman");
    EXPECT_EQ(box->currentText(), "URW Bookman=TA");
}
