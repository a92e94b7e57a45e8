/*
 * Runs the dialog that shows, edits and deletes hanging protocols, kept in one ini file per
 * modality. Each time it is shown, FormShow loads the controls from the viewer, from its protocol
 * object behind hp() and from the file. cbDescrChange then moves values between the controls and
 * the series entry that underEdit_ points to. The save handlers call checkFile first, then open
 * the file, change it and save it. Edits to entries and substring rules act on the viewer's object
 * at once, before anything is written.
 */
#include "viewer/hanging_form.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <charconv>
#include <filesystem>

#include "core/hanging/hanging_protocols.h"
#include "platform/ini.h"
#include "platform/text1252.h"
#include "viewer/radio_group.h"
#include "viewer/viewer_form.h"

namespace varkon::viewer {

namespace {

// The protocol file holds 8-bit text: every letter of the code page is shown and read back.
QString q(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }
// The way back from q. Section names, keys and rules are compared and stored in the 8-bit form, so
// any control text must pass through here before it is used as one.
std::string s8(const QString& s) { return platform::utf8ToCp1252(s.toStdString()); }

// The study's description as a protocol saved before accented letters were kept in keys
// names it: each entry's key under the former rule, then the substring rules as the form has them.
std::string formerDescription(const core::THangingProtocolClass& hp) {
    // A scratch object does the work, so the viewer's own protocol stays untouched. The entries
    // are blank ones from NewEntry, since only their keys go into the description.
    core::THangingProtocolClass former;
    former.SetSubStrings(hp.SubStrings());
    former.RuleMatching = hp.RuleMatching;
    for (int i = 0; i < hp.Count(); ++i) {
        core::THPArray* e = nullptr;
        std::string key;
        if (hp.GetEntry(i, e, key) && e) former.AddProtocol(e->FormerKey, former.NewEntry());
    }
    former.BuildComprehensiveDescription();
    std::string text;
    former.ApplySubstringRules(text);
    return text;
}

bool sameText(const std::string& a, const std::string& b) { return core::CompareTextNoCase(a, b) == 0; }

// The tool items in the order of the "Default tool" list.
constexpr const char* kToolItems[] = {"CineModus1",        "Fenstern1",   "Distanzmessung1", "Angle1", "ROIDichtemessung1",
                                      "Annotation2", "Shutter", "Lupe1", "ZoomPan1"};

QPushButton* button(const QString& caption, const char* name, QWidget* parent) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a text field
    // would then press one of them.
    b->setAutoDefault(false);
    return b;
}

QSpinBox* spin(const char* name, int lo, int hi, QWidget* parent) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(name);
    s->setRange(lo, hi);
    return s;
}

QComboBox* combo(const char* name, const QStringList& items, QWidget* parent, bool editable = false) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->setEditable(editable);
    c->addItems(items);
    return c;
}

// Reads a whole number and gives 0 for whatever is not one. " +12 " gives 12 and "-5" gives -5,
// while "12a", "+", an empty text and a number too large for int all give 0. Callers cannot tell a
// typed 0 from a bad entry.
int wholeNumber(const QString& text) {
    const std::string t = s8(text.trimmed());
    int v = 0;
    const char* b = t.data();
    const char* e = b + t.size();
    if (!t.empty() && *b == '+') ++b;
    const auto r = std::from_chars(b, e, v);
    return r.ec == std::errc() && r.ptr == e && b != e ? v : 0;
}

}  // namespace

// Builds the three tabs and connects the signals, but loads no study data; that is left to
// FormShow, which runs at each showing. Object names are set throughout so that a control can be
// found by name.
THangingProtocolForm::THangingProtocolForm(TViewerForm& viewer)
    : QDialog(&viewer), viewer_(viewer) {
    setObjectName("HangingProtocolForm");
    setWindowTitle("Hanging Protocols");
    auto* top = new QVBoxLayout(this);
    auto* modRow = new QHBoxLayout;
    modRow->addWidget(new QLabel("Modality", this));
    modRow->itemAt(modRow->count() - 1)->widget()->setObjectName("lbModality");
    cbModality = new QLineEdit(this);
    cbModality->setObjectName("cbModality");
    cbModality->setReadOnly(true);
    modRow->addWidget(cbModality);
    top->addLayout(modRow);
    pcMain = new QTabWidget(this);
    pcMain->setObjectName("pcMain");
    top->addWidget(pcMain);

    // ---- General
    auto* general = new QWidget(pcMain);
    general->setObjectName("tsGeneral");
    auto* gl = new QVBoxLayout(general);
    auto* layoutBox = new QGroupBox("Layout", general);
    layoutBox->setObjectName("gbLayout");
    auto* ll = new QGridLayout(layoutBox);
    rbAuto = new QRadioButton("Auto Layout", layoutBox);
    rbAuto->setObjectName("rbAuto");
    rbDefine = new QRadioButton(QString(), layoutBox);
    rbDefine->setObjectName("rbDefine");
    // Both radio buttons share one parent, which makes them exclusive: checking this one clears
    // rbAuto.
    rbDefine->setChecked(true);
    ll->addWidget(rbAuto, 0, 0, 1, 2);
    ll->addWidget(rbDefine, 1, 0);
    auto* m1 = new QGroupBox("Monitor 1", layoutBox);
    m1->setObjectName("gbMonitor1");
    auto* m1l = new QFormLayout(m1);
    // The range also limits what FormShow can display, because QSpinBox::setValue clamps: a layout
    // with 20 rows would appear, and be saved, as 16.
    SpinEdit1 = spin("SpinEdit1", 1, 16, m1);
    SpinEdit2 = spin("SpinEdit2", 1, 16, m1);
    m1l->addRow("Rows", SpinEdit1);
    m1l->addRow("Columns", SpinEdit2);
    gbMonitor2 = new QGroupBox("Monitor 2", layoutBox);
    gbMonitor2->setObjectName("gbMonitor2");
    auto* m2l = new QFormLayout(gbMonitor2);
    SpinEdit3 = spin("SpinEdit3", 1, 16, gbMonitor2);
    SpinEdit4 = spin("SpinEdit4", 1, 16, gbMonitor2);
    m2l->addRow("Rows", SpinEdit3);
    m2l->addRow("Columns", SpinEdit4);
    ll->addWidget(m1, 1, 1);
    ll->addWidget(gbMonitor2, 1, 2);
    gl->addWidget(layoutBox);
    auto* fl = new QFormLayout;
    cbMode = combo("cbMode",
                   {"Synchronize all series", "Bind series", "Tile images of series", "Show orientation lines",
                    "Default (tile series of study)"},
                   general);
    cbMode->setCurrentIndex(4);
    fl->addRow("Presentation Mode: ", cbMode);
    cbTools = combo("cbTools",
                    {"Stack through series", "Window (brightness/contrast)", "Measure distance", "Measure angle",
                     "Measure ROI", "Annotate", "Draw shutter", "Short zoom", "Zoom & Pan"},
                    general);
    fl->addRow("Default tool: ", cbTools);
    cboxTextOL = new QCheckBox("Show text overlay", general);
    cboxTextOL->setObjectName("cboxTextOL");
    cboxTextOL->setChecked(true);
    cboxBmpOL = new QCheckBox("Show Bitmap overlays", general);
    cboxBmpOL->setObjectName("cboxBmpOL");
    cboxBmpOL->setChecked(true);
    fl->addRow(cboxTextOL);
    fl->addRow(cboxBmpOL);
    cbWindowing = combo("cbWindowing",
                        {"Prefer VOI Look Up Table if existent", "Linear (recommended values)", "Auto contrast"}, general);
    fl->addRow("Default windowing: ", cbWindowing);
    cbZoom = combo("cbZoom", {"Optimal (Fit in)", "Original (1:1)"}, general);
    fl->addRow("Default zoom:", cbZoom);
    gl->addLayout(fl);
    auto* gb = new QHBoxLayout;
    btnSave = button("Save", "btnSave", general);
    btnCancel = button("Cancel", "btnCancel", general);
    gb->addStretch();
    gb->addWidget(btnSave);
    gb->addWidget(btnCancel);
    gl->addLayout(gb);
    pcMain->addTab(general, "General");

    // ---- Specific
    auto* specific = new QWidget(pcMain);
    specific->setObjectName("tsSpecific");
    auto* sl = new QVBoxLayout(specific);
    auto* sf = new QFormLayout;
    edStudyDescr = new QLineEdit(specific);
    edStudyDescr->setObjectName("edStudyDescr");
    edStudyDescr->setReadOnly(true);
    sf->addRow("Hanging Description", edStudyDescr);
    cbDescr = combo("cbDescr", {}, specific);
    sf->addRow("Series Descriptions:", cbDescr);
    QStringList positions;
    // Item i stands for view i + 1. cbDescrChange works with the index and not with the caption,
    // so the items must stay in rising order without gaps.
    for (int i = 1; i <= 16; ++i) positions << QString::number(i);
    cbPosition = combo("cbPosition", positions, specific);
    sf->addRow("Position:", cbPosition);
    seMonitor = spin("seMonitor", 1, 2, specific);
    sf->addRow("On Monitor number:", seMonitor);
    // This box is editable, so angles outside the list can be typed. BoxNumber takes the degree
    // sign off again when the value is stored.
    cbRotation = combo("cbRotation", {QString::fromUtf8("0°"), QString::fromUtf8("90°"), QString::fromUtf8("180°"),
                                      QString::fromUtf8("270°")},
                       specific, true);
    sf->addRow("Rotation:", cbRotation);
    sl->addLayout(sf);
    auto* zw = new QHBoxLayout;
    gbZoom = new TRadioGroup("Zoom", {"Best Fit", "Original (1:1)", "Custom"}, specific);
    gbZoom->setObjectName("gbZoom");
    cbSpecZoom = combo("cbSpecZoom", {"50%", "100%", "150%", "200%"}, specific, true);
    gbWindow = new TRadioGroup("Window", {"Default ", "Auto ", "Custom (W/C)"}, specific);
    gbWindow->setObjectName("gbWindow");
    edWidth = new QLineEdit(specific);
    edWidth->setObjectName("edWidth");
    edCen = new QLineEdit(specific);
    edCen->setObjectName("edCen");
    zw->addWidget(gbZoom);
    zw->addWidget(cbSpecZoom);
    zw->addWidget(gbWindow);
    auto* wc = new QFormLayout;
    wc->addRow("W", edWidth);
    wc->addRow("C", edCen);
    zw->addLayout(wc);
    sl->addLayout(zw);
    auto* pf = new QFormLayout;
    edProtName = new QLineEdit(specific);
    edProtName->setObjectName("edProtName");
    pf->addRow("Protocol Name", edProtName);
    sl->addLayout(pf);
    auto* sb = new QHBoxLayout;
    btnSaveSpec = button("Save", "btnSaveSpec", specific);
    TntButton2 = button("Cancel", "TntButton2", specific);
    btDelete = button("Delete", "btDelete", specific);
    sb->addWidget(btDelete);
    sb->addStretch();
    sb->addWidget(btnSaveSpec);
    sb->addWidget(TntButton2);
    sl->addLayout(sb);
    pcMain->addTab(specific, "Specific");

    // ---- Setup
    auto* setup = new QWidget(pcMain);
    setup->setObjectName("tsSetup");
    auto* ul = new QVBoxLayout(setup);
    auto* uf = new QFormLayout;
    cbTags = combo("cbTags", {"Series Descriptions", "Protocol Names"}, setup);
    // The user cannot change this box. It carries the tag that FormShow read from the file through
    // to btnSaveSetupClick, which writes the index back.
    cbTags->setEnabled(false);
    cbTags->setCurrentIndex(-1);
    uf->addRow("Lookup Tag:", cbTags);
    auto* subRow = new QHBoxLayout;
    cbSubStrings = combo("cbSubStrings", {}, setup, true);
    PlusBtn1 = button("+", "PlusBtn1", setup);
    MinusBtn1 = button("-", "MinusBtn1", setup);
    subRow->addWidget(cbSubStrings, 1);
    subRow->addWidget(PlusBtn1);
    subRow->addWidget(MinusBtn1);
    auto* subLabel = new QLabel("Substrings:", setup);
    subLabel->setObjectName("lbcbSubStrings");
    uf->addRow(subLabel, subRow);
    auto* protRow = new QHBoxLayout;
    cbProtocols = combo("cbProtocols", {}, setup);
    SpeedButton2 = button("X", "SpeedButton2", setup);
    protRow->addWidget(cbProtocols, 1);
    protRow->addWidget(SpeedButton2);
    auto* protLabel = new QLabel("Available Protocols", setup);
    protLabel->setObjectName("lbcbProtocols");
    uf->addRow(protLabel, protRow);
    ul->addLayout(uf);
    ul->addStretch();
    auto* ub = new QHBoxLayout;
    btnSaveSetup = button("Save", "btnSaveSetup", setup);
    TntButton4 = button("Cancel", "TntButton4", setup);
    ub->addStretch();
    ub->addWidget(btnSaveSetup);
    ub->addWidget(TntButton4);
    ul->addLayout(ub);
    pcMain->addTab(setup, "Setup");

    // Never shown: it only holds the question that btDeleteClick reads back with toPlainText, so
    // the wording can be replaced like that of any other control.
    Messages = new QPlainTextEdit(this);
    Messages->setObjectName("Messages");
    Messages->setPlainText("Delete this hanging protocol?");
    Messages->hide();
    // Why a save did not happen: what cannot stand in a protocol file (in the order of
    // core::HangingText), then the folder, the modality and the file.
    SaveNotices = new QPlainTextEdit(this);
    SaveNotices->setObjectName("SaveNotices");
    // saveNotice finds a text by its line number, so each one must stay a single line and the
    // three notices must follow the problem texts in the order of the SaveNotice values.
    for (const char* t : core::kHangingProblemTexts) SaveNotices->appendPlainText(t);
    SaveNotices->appendPlainText("The folder %1 cannot be made.");
    SaveNotices->appendPlainText("%1 Nothing was saved.");
    SaveNotices->appendPlainText("The file %1 cannot be written.");
    SaveNotices->hide();

    // Qt does not support exceptions that leave a slot, so each handler is wrapped: a
    // std::exception is logged and the dialog stays open. The handler object is copied into the
    // slot and therefore outlives this constructor.
    auto guard = [this](auto fn) {
        return [this, fn] {
            try {
                fn();
            } catch (const std::exception& e) {
                viewer_.LogDebugLines("HangingProtocolForm", e);
            }
        };
    };
    connect(btnSave, &QPushButton::clicked, this, guard([this] { btnSaveClick(); }));
    connect(btnSaveSpec, &QPushButton::clicked, this, guard([this] { btnSaveSpecClick(); }));
    connect(btDelete, &QPushButton::clicked, this, guard([this] { btDeleteClick(); }));
    connect(PlusBtn1, &QPushButton::clicked, this, guard([this] { PlusBtn1Click(); }));
    connect(MinusBtn1, &QPushButton::clicked, this, guard([this] { MinusBtn1Click(); }));
    connect(SpeedButton2, &QPushButton::clicked, this, guard([this] { SpeedButton2Click(); }));
    connect(btnSaveSetup, &QPushButton::clicked, this, guard([this] { btnSaveSetupClick(); }));
    for (QPushButton* c : {btnCancel, TntButton2, TntButton4})
        connect(c, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    // Fires on changes made by code as well as by the user. Code that refills cbDescr has to block
    // its signals, as FormShow does.
    connect(cbDescr, &QComboBox::currentIndexChanged, this, guard([this] { cbDescrChange(); }));
}

// Loads the form anew whenever it is shown, so input left from an earlier showing is replaced. An
// exception is logged here for the same reason as in the slots.
void THangingProtocolForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    try {
        FormShow();
    } catch (const std::exception& ex) {
        viewer_.LogDebugLines("HangingProtocolForm.FormShow", ex);
    }
}

// The pointer is dereferenced without a test, so the viewer must own a protocol object before this
// form is shown.
core::THangingProtocolClass& THangingProtocolForm::hp() const { return *viewer_.HangingProtocol; }

// Depends on the text of cbModality, which must be filled in before the first call. FormShow
// therefore sets the modality well before it opens the file.
std::string THangingProtocolForm::FileName() const {
    return core::HangingProtocolFile(viewer_.Host().ProgramFolder(), s8(cbModality->text()));
}

// Takes the number out of a box text that may end in a unit sign: "150%" gives 150 and "90 °"
// gives 90. The sign may be missing, and an unreadable text gives 0, as in wholeNumber.
int THangingProtocolForm::BoxNumber(const QString& text, QChar sign) {
    QString t = text.trimmed();
    if (t.endsWith(sign)) t.chop(1);
    return wholeNumber(t);
}

// The order of the steps matters: the modality names the file, the file supplies the substring
// rules, and the rules settle the description under which the protocol is looked up.
void THangingProtocolForm::FormShow() {
    const bool dual = viewer_.Settings().DualMonitor;
    gbMonitor2->setEnabled(dual);
    SpinEdit3->setEnabled(dual);
    SpinEdit4->setEnabled(dual);
    pcMain->setCurrentIndex(0);
    // Forgets the entry of the last showing. Otherwise the first cbDescrChange would write old
    // control values into it, and it may belong to another study.
    underEdit_ = nullptr;

    core::TStudyInfo study;
    const int tab = viewer_.SelectedTab() < 0 ? 0 : viewer_.SelectedTab();
    cbModality->setText(viewer_.TabStudy(tab, study) ? q(study.ModalitiesInStudy) : QString());

    int c = 1, r = 1;
    // Columns come out before rows, while the first spin box of each monitor holds the rows.
    viewer_.getActSplitViewMode(1, c, r);
    SpinEdit1->setValue(r);
    SpinEdit2->setValue(c);
    viewer_.getActSplitViewMode(2, c, r);
    SpinEdit3->setValue(r);
    SpinEdit4->setValue(c);
    cbMode->setCurrentIndex(viewer_.ViewerPresentationMode());
    // An action that does not exist is passed over. If several are checked, the last one in the
    // list wins; if none is, the box keeps its selection.
    for (int i = 0; i < int(std::size(kToolItems)); ++i)
        if (QAction* a = viewer_.Action(kToolItems[i]); a && a->isChecked()) cbTools->setCurrentIndex(i);
    cboxTextOL->setChecked(viewer_.Action("Overlay1")->isChecked());
    cboxBmpOL->setChecked(viewer_.Action("BitmapOverlay1")->isChecked());
    cbWindowing->setCurrentIndex(viewer_.Action("VOILUT1")->isChecked() ? 0 : 1);

    std::string applied;
    hp().ApplySubstringRules(applied);
    {
        // Without the blocker, clearing and filling the list would call cbDescrChange in the
        // middle of the work. It is called once by hand after the block.
        QSignalBlocker block(cbDescr);
        cbDescr->clear();
        if (hp().Count() > 0) {
            edStudyDescr->setText(q(applied));
            for (int i = 0; i < hp().Count(); ++i) {
                core::THPArray* e = nullptr;
                std::string key;
                if (hp().GetEntry(i, e, key)) cbDescr->addItem(q(key));
            }
            cbDescr->setCurrentIndex(0);
        }
    }
    if (hp().Count() > 0) cbDescrChange();

    platform::IniFile ini(FileName());
    cbProtocols->clear();
    for (const auto& section : ini.sections()) {
        // These two sections hold general settings and the substring rules, not protocols.
        if (sameText(section, "GENERAL") || sameText(section, "SubStringList")) continue;
        // A protocol saved without a name is listed under its section name.
        cbProtocols->addItem(q(ini.readString(section, "ProtocolName", section)));
    }
    cbProtocols->setCurrentIndex(cbProtocols->count() > 0 ? 0 : -1);

    hp().SetSubStrings(core::ReadSubStringList(ini));
    cbSubStrings->clear();
    for (const auto& rule : hp().SubStrings()) cbSubStrings->addItem(q(rule));
    cbSubStrings->setCurrentIndex(cbSubStrings->count() > 0 ? 0 : -1);

    // Worked out a second time because the rules just read from the file can change the result,
    // and the section lookups below need the key that fits them.
    hp().ApplySubstringRules(applied);
    formerSection_.clear();
    // The former key is tried only when the present one has no section, and it is kept only if the
    // file really has it. btDeleteClick relies on this: an empty formerSection_ means there is no
    // older section to fall back on.
    if (!applied.empty() && !ini.sectionExists(applied) && hp().Count() > 0) {
        const std::string former = formerDescription(hp());
        if (former != applied && ini.sectionExists(former)) formerSection_ = former;
    }
    if (!applied.empty() && ini.sectionExists(applied)) {
        btDelete->setEnabled(true);
        edProtName->setText(q(ini.readString(applied, "ProtocolName", "")));
    } else if (!formerSection_.empty()) {
        // Saved again, the protocol is written under the present key; the former section stays
        // (another study's accented description may share it).
        btDelete->setEnabled(true);
        edProtName->setText(q(ini.readString(formerSection_, "ProtocolName", "")));
    } else {
        btDelete->setEnabled(false);
        edProtName->setText(q(applied));
    }
    const int tag = core::ReadHangingGeneral(ini).SpecificLookUpTag;
    // Only 0 and 1 are items of this box; any other number in the file leaves it without a
    // selection.
    cbTags->setCurrentIndex(tag >= 0 && tag < cbTags->count() ? tag : -1);
}

// Stores the controls in the entry that was being edited, then loads the entry now selected. With
// underEdit_ null the first half is skipped, which makes the call a plain load; btnSaveSpecClick
// uses it for the storing half. underEdit_ points to an entry owned elsewhere, so it must be reset
// before that entry can go away.
void THangingProtocolForm::cbDescrChange() {
    if (underEdit_) {
        core::THPArray& e = *underEdit_;
        e.Monitor = seMonitor->value();
        // The position is the list's place (item i is view i + 1), whatever a language file shows.
        const int at = cbPosition->currentIndex();
        // View numbers of the second monitor are offset by 18: position 3 is stored as 3 on
        // monitor 1 and as 21 on monitor 2. Without a selected position it is 0 or 18.
        e.ViewNumber = (at >= 0 ? at + 1 : 0) + (e.Monitor - 1) * 18;
        e.Zoom = BoxNumber(cbSpecZoom->currentText(), QLatin1Char('%'));
        e.Rotation = BoxNumber(cbRotation->currentText(), QChar(0xB0));
        e.WinWidth = wholeNumber(edWidth->text());
        e.WinCenter = wholeNumber(edCen->text());
        e.WindowType = gbWindow->ItemIndex();
        e.ZoomType = gbZoom->ItemIndex();
    }
    underEdit_ = hp().FindProtocol(s8(cbDescr->currentText()));
    // With no entry found the controls keep their values, and the next call stores nothing because
    // underEdit_ is null.
    if (!underEdit_) return;
    const core::THPArray& e = *underEdit_;
    // Undoes the offset: 21 becomes 3 again, and both 0 and 18 become 0, which the next line shows
    // as no selection.
    const int pos = e.ViewNumber < 18 ? e.ViewNumber : e.ViewNumber - 18;
    cbPosition->setCurrentIndex(pos >= 1 && pos <= 16 ? pos - 1 : -1);
    // The spin box clamps to 1 and 2, so another monitor number is shown, and on the next change
    // stored, as the nearer of the two.
    seMonitor->setValue(e.Monitor);
    cbSpecZoom->setEditText(QString::number(e.Zoom) + "%");
    cbRotation->setEditText(QString::number(e.Rotation) + QChar(0xB0));
    edWidth->setText(QString::number(e.WinWidth));
    edCen->setText(QString::number(e.WinCenter));
    gbZoom->setItemIndex(e.ZoomType);
    gbWindow->setItemIndex(e.WindowType);
}

// Skips the problem texts at the top of SaveNotices and takes line n after them, then puts value
// in the place of %1. A line that does not exist reads as an empty text, because
// QStringList::value does not fail on a bad index.
std::string THangingProtocolForm::saveNotice(SaveNotice n, const std::string& value) const {
    const QStringList lines = SaveNotices->toPlainText().split('\n');
    return platform::fillNumberedPlaces(s8(lines.value(int(std::size(core::kHangingProblemTexts)) + int(n))), {value});
}

void THangingProtocolForm::cannotWrite() const { viewer_.ShowMessage(q(saveNotice(kFileUnwritten, FileName()))); }

// Must succeed before a handler writes. It passes the form's wording to the core, checks that the
// modality can serve for a file, and makes the folder. On false the user has already been told
// why, so callers simply return.
bool THangingProtocolForm::checkFile() {
    // Whatever the save finds wrong is said in the words of this form.
    std::vector<std::string> words;
    for (const QString& line : SaveNotices->toPlainText().split('\n')) words.push_back(s8(line));
    // Comes before the modality check, and so also before the writers that the callers run
    // afterwards, so that their messages use these words too.
    core::SetHangingProblemTexts(words);
    const std::string why = core::HangingModalityProblem(s8(cbModality->text()));
    if (why.empty()) {
        // Nothing is put between the two parts, so ProgramFolder() has to end in a separator.
        const std::string folder = viewer_.Host().ProgramFolder() + "Hangings";
        std::error_code ec;
        // The result is not used because create_directories also returns false when the folder is
        // already there. Only the error code tells a failure from that.
        std::filesystem::create_directories(folder, ec);
        if (!ec) return true;
        viewer_.ShowMessage(q(saveNotice(kFolderUnmade, folder)));
        return false;
    }
    viewer_.ShowMessage(q(saveNotice(kNothingSaved, why)));
    return false;
}

// Saves the General tab as the defaults of the modality. The list choices are stored as indices,
// so the item order in the constructor is part of the file format. If the file cannot be written
// the dialog stays open with the input in place.
void THangingProtocolForm::btnSaveClick() {
    if (!checkFile()) return;
    platform::IniFile ini(FileName());
    core::THangingGeneral g;
    g.AutoLayout = rbAuto->isChecked();
    g.Monitor1Rows = SpinEdit1->value();
    g.Monitor1Cols = SpinEdit2->value();
    g.Monitor2Rows = SpinEdit3->value();
    g.Monitor2Cols = SpinEdit4->value();
    g.PresentationMode = cbMode->currentIndex();
    g.DefaultTool = cbTools->currentIndex();
    g.TextOverlay = cboxTextOL->isChecked();
    g.BitmapOverlay = cboxBmpOL->isChecked();
    g.DefaultWindowing = cbWindowing->currentIndex();
    g.DefaultZoom = cbZoom->currentIndex();
    core::WriteHangingGeneral(ini, g, false);
    if (!ini.save()) {
        cannotWrite();
        return;
    }
    accept();
}

void THangingProtocolForm::btnSaveSpecClick() {
    // Brings the values still in the controls into their entry. Without it the series being edited
    // would be saved with its old settings.
    cbDescrChange();
    if (!checkFile()) return;
    platform::IniFile ini(FileName());
    core::THangingSpecific p;
    p.AutoLayout = rbAuto->isChecked();
    p.Monitor1Rows = SpinEdit1->value();
    p.Monitor1Cols = SpinEdit2->value();
    p.Monitor2Rows = SpinEdit3->value();
    p.Monitor2Cols = SpinEdit4->value();
    p.PresentationMode = cbMode->currentIndex();
    p.DefaultTool = cbTools->currentIndex();
    p.TextOverlay = cboxTextOL->isChecked();
    p.BitmapOverlay = cboxBmpOL->isChecked();
    p.ProtocolName = s8(edProtName->text());
    // Every series of the study is saved, not just the one on display. Each entry is copied under
    // the description that MatchSubstringRule gives for its key, and an entry that cannot be
    // fetched is left out.
    for (int i = 0; i < hp().Count(); ++i) {
        core::THPArray* e = nullptr;
        std::string key, description;
        if (!hp().GetEntry(i, e, key)) continue;
        hp().MatchSubstringRule(key, description);
        p.Series.emplace_back(description, *e);
    }
    std::string message;
    // A refused protocol returns before ini.save(), so the file on disk stays as it was.
    if (!core::WriteHangingSpecific(ini, s8(edStudyDescr->text()), p, &message, true)) {
        viewer_.ShowMessage(q(message));
        return;
    }
    if (!ini.save()) {
        cannotWrite();
        return;
    }
    underEdit_ = nullptr;
    accept();
}

// Asks first, then erases the section of the current study. The dialog also closes when there is
// nothing to erase.
void THangingProtocolForm::btDeleteClick() {
    if (!viewer_.AskYesNo(Messages->toPlainText())) return;
    platform::IniFile ini(FileName());
    std::string section;
    hp().ApplySubstringRules(section);
    // The same fallback as in FormShow, where the former section was found.
    if (!ini.sectionExists(section)) section = formerSection_;
    if (!section.empty() && ini.sectionExists(section)) {
        ini.eraseSection(section);
        if (!ini.save()) {
            cannotWrite();
            return;
        }
    }
    accept();
}

// Adds the typed rule unless it is empty or already there in other letter case. It takes effect in
// the viewer's object at once, but reaches the file only through btnSaveSetupClick.
void THangingProtocolForm::PlusBtn1Click() {
    const std::string rule = s8(cbSubStrings->currentText());
    if (rule.empty()) return;
    for (const auto& r : hp().SubStrings())
        if (sameText(r, rule)) return;
    hp().AddSubString(rule);
    cbSubStrings->clear();
    for (const auto& r : hp().SubStrings()) cbSubStrings->addItem(q(r));
    cbSubStrings->setCurrentIndex(cbSubStrings->count() - 1);
    // Set before the rules are applied, so that the description shown is worked out with rule
    // matching switched on.
    hp().RuleMatching = true;
    std::string applied;
    hp().ApplySubstringRules(applied);
    edStudyDescr->setText(q(applied));
}

void THangingProtocolForm::MinusBtn1Click() {
    const std::string rule = s8(cbSubStrings->currentText());
    std::vector<std::string> rest;
    bool found = false;
    for (const auto& r : hp().SubStrings()) {
        // Only the first match is dropped, and letter case is ignored: with the rules "T1" and
        // "t2", typing "T2" removes "t2". The others keep their order.
        if (!found && sameText(r, rule)) found = true;
        else rest.push_back(r);
    }
    // An unknown rule changes nothing, not even RuleMatching.
    if (!found) return;
    hp().SetSubStrings(rest);
    cbSubStrings->clear();
    for (const auto& r : hp().SubStrings()) cbSubStrings->addItem(q(r));
    hp().RuleMatching = true;
    std::string applied;
    hp().ApplySubstringRules(applied);
    edStudyDescr->setText(q(applied));
}

// Deletes the protocol chosen in the list from the file straight away, without the question that
// btDeleteClick asks.
void THangingProtocolForm::SpeedButton2Click() {
    const int index = cbProtocols->currentIndex();
    if (index < 0) return;
    const std::string name = s8(cbProtocols->currentText());
    platform::IniFile ini(FileName());
    for (const auto& section : ini.sections()) {
        if (sameText(section, "GENERAL") || sameText(section, "SubStringList")) continue;
        // The list shows names, not sections, so the match is by name and includes letter case.
        // Sections that share the name are erased together.
        if (ini.readString(section, "ProtocolName", "") == name) ini.eraseSection(section);
    }
    cbProtocols->removeItem(index);
    if (!ini.save()) cannotWrite();
}

// Writes the rules and the lookup tag. Unlike the other two saves it leaves the dialog open on
// success, so work can go on in the other tabs.
void THangingProtocolForm::btnSaveSetupClick() {
    // The rules would be lost without the folder: it is made here as for the other saves.
    if (!checkFile()) return;
    platform::IniFile ini(FileName());
    std::string message;
    if (!core::WriteSubStringList(ini, hp().SubStrings(), &message)) {
        viewer_.ShowMessage(q(message));
        return;
    }
    // Without a selection this writes -1, which FormShow reads back as no selection.
    ini.writeInteger("GENERAL", "SpecificLookUpTag", cbTags->currentIndex());
    if (!ini.save()) cannotWrite();
}

// Leaves the file alone but does not undo what was already stored in the viewer's object. Unsaved
// rules last there until the next FormShow reads the file's list.
void THangingProtocolForm::btnCancelClick() { reject(); }

}  // namespace varkon::viewer
