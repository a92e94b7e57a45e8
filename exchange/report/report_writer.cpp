/*
 * Builds the report window and runs it from showing to closing. Each showing copies the active
 * image's study values, reloads observers and snippets and resets the state flags; the tab bar
 * then works as a row of commands that print, attach or close. Printing and attaching first append
 * the observer block to the text, and attaching renders that text to a picture, converts it to a
 * DICOM object and hands it over for filing. Closing by any way ends in done(), which saves
 * changed snippets, asks about an unsaved report and stores the observer list.
 */
#include "exchange/report/report_writer.h"

#include <QAbstractTextDocumentLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>

#include <fstream>

#include "controls/widgets/richbuttons.h"
#include "core/binding/dcm_base.h"
#include "dicom/uid.h"
#include "exchange/common/save_jpeg.h"
#include "exchange/report/report_presets.h"
#include "platform/numtext.h"
#include "platform/private_files.h"
#include "platform/text1252.h"
#include "platform/text_lines.h"
#include "platform/write_road.h"

namespace varkon::exchange {

namespace fs = std::filesystem;

namespace {

// The configuration files and study records hold 8-bit Windows-1252 text while the widgets hold
// Unicode. q converts on the way into a widget and s8 on the way out.
QString q(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }
std::string s8(const QString& s) { return platform::utf8ToCp1252(s.toStdString()); }

// Both roles sit on column 0 of a tree item. The flag is kept apart from the text because a node
// may have an empty text and still count as having one.
constexpr int kTextRole = Qt::UserRole;
constexpr int kHasTextRole = Qt::UserRole + 1;

// The report font and its stand-in on this system.
const char* const kReportFont = "Liberation Serif";

}  // namespace

// ---- the snippet dialog and the plain display ------------------------------------------------------

TReportPresetsForm::TReportPresetsForm(QWidget* parent) : QDialog(parent) {
    setObjectName("ReportPresetsForm");
    setWindowTitle("Text module");
    auto* l = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* nameLabel = new QLabel("Node name", this);
    row->addWidget(nameLabel);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    nameLabel->setBuddy(Edit1);
    row->addWidget(Edit1, 1);
    l->addLayout(row);
    RichEdit1 = new QTextEdit(this);
    RichEdit1->setObjectName("RichEdit1");
    RichEdit1->setAcceptRichText(false);
    l->addWidget(RichEdit1, 1);
    auto* buttons = new QHBoxLayout;
    Button1 = new QPushButton("Cancel", this);
    Button1->setObjectName("Button1");
    Button2 = new QPushButton("Accept", this);
    Button2->setObjectName("Button2");
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    l->addLayout(buttons);
    connect(Button1, &QPushButton::clicked, this, [this] {
        // Callers read Tag after exec() returns, so it is set before the dialog is closed.
        Tag = 0;
        reject();
    });
    connect(Button2, &QPushButton::clicked, this, [this] {
        Tag = 1;
        accept();
    });
    resize(420, 300);
}

void TReportPresetsForm::showEvent(QShowEvent* e) {
    // One dialog object serves many edits. Without this reset, a dialog left by Escape would still
    // carry the 1 of an earlier Accept and its contents would be taken over.
    Tag = 0;
    QDialog::showEvent(e);
}

TReportReaderForm::TReportReaderForm(QWidget* parent) : QDialog(parent) {
    setObjectName("ReportReaderForm");
    setWindowTitle("Report");
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    HTMLview = new QTextBrowser(this);
    HTMLview->setObjectName("HTMLview");
    HTMLview->setStyleSheet("QTextBrowser { background: #FFFDE8; }");
    HTMLview->setFont(QFont(kReportFont));
    // These flags allow selecting and copying but leave out link activation, so a click on a link
    // in the shown text does not navigate.
    HTMLview->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    l->addWidget(HTMLview);
    resize(696, 608);
}

// ---- the report writer -----------------------------------------------------------------------------

namespace {

// A hidden list of texts the form keeps for its code, one a line.
QPlainTextEdit* HiddenList(QWidget* form, const char* name, const QStringList& lines) {
    auto* memo = new QPlainTextEdit(form);
    memo->setObjectName(name);
    memo->setReadOnly(true);
    // An entry must not hold a line break itself, since Line() finds entries by counting lines and
    // the later ones would shift.
    memo->setPlainText(lines.join('\n'));
    memo->hide();
    return memo;
}

// The memo is split anew at each call, so a text replaced at run time takes effect at the next
// use. An index past the last line gives an empty string.
QString Line(const QPlainTextEdit* memo, int i) { return memo->toPlainText().split('\n').value(i); }

}  // namespace

QString TReportWriterForm::ReportHeader(int n) const { return Line(ReportHeaders, n); }

TReportWriterForm::TReportWriterForm(TReportEnvironment env, QWidget* parent) : QDialog(parent), Env(std::move(env)) {
    setObjectName("ReportWriterForm");
    setWindowTitle("Report");
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    QFont formFont(kReportFont);
    formFont.setPixelSize(11);
    setFont(formFont);
    auto* top = new QVBoxLayout(this);

    ReportHeaders = HiddenList(this, "ReportHeaders", {"SHORT REPORT", "STUDY", "FINDINGS", "OBSERVER", "Patient ID:"});
    TabBarCaptions = HiddenList(this, "TabBarCaptions", {"Ansicht", "Drucken", "An Studie anhängen", "Beenden"});
    Messages = HiddenList(this, "Messages",
                          {"Report was not yet saved or printed, do you want to close it anyway?", "New text module",
                           "The text modules could not be saved in %1: %2"});
    TabControl1 = new QTabBar(this);
    TabControl1->setObjectName("TabControl1");
    // The tab order is fixed by the switch in TabControl1Change: 1 prints, 2 attaches, 3 closes.
    // The tabs are added before currentChanged is connected, because adding the first tab already
    // makes it current and emits that signal.
    for (int i = 0; i < 4; ++i) TabControl1->addTab(Line(TabBarCaptions, i));
    top->addWidget(TabControl1);

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    auto* bar = new QHBoxLayout(Panel1);
    // Created ahead of its place in the layout, because the format buttons below need the edit
    // they work on.
    StructReport = new QTextEdit(this);
    StructReport->setObjectName("StructReport");
    QFont reportFont(kReportFont);
    reportFont.setPointSize(11);
    StructReport->setFont(reportFont);
    StructReport->document()->setDefaultFont(reportFont);
    int group = 1;
    // The button's class is taken from the type of the member pointer passed in, so one lambda
    // creates all eight. The group numbers run from 1 for BoldButton1 to 8 for BulletButton1, in
    // the order of the calls.
    auto rich = [&](auto*& b, const char* name) {
        b = new std::remove_reference_t<decltype(*b)>(Panel1);
        b->setObjectName(name);
        b->setGroupIndex(group++);
        b->setRichEdit(StructReport);
        bar->addWidget(b);
    };
    rich(BoldButton1, "BoldButton1");
    rich(ItalicButton1, "ItalicButton1");
    rich(UnderlineButton1, "UnderlineButton1");
    rich(StrikeoutButton1, "StrikeoutButton1");
    rich(AlignLeftButton1, "AlignLeftButton1");
    rich(AlignCenterButton1, "AlignCenterButton1");
    rich(AlignRightButton1, "AlignRightButton1");
    rich(BulletButton1, "BulletButton1");
    auto* styleLabel = new QLabel("Font Style:", Panel1);
    styleLabel->setObjectName("lbscFontComboBox1");
    bar->addWidget(styleLabel);
    scFontComboBox1 = new controls::TscFontComboBox(Panel1);
    scFontComboBox1->setObjectName("scFontComboBox1");
    scFontComboBox1->setFontTypes(controls::ftTrueTypeAnsi | controls::ftTrueTypeSymbol);
    scFontComboBox1->setMaxVisibleItems(12);
    scFontComboBox1->setPreviewWidth(240);
    scFontComboBox1->setPreviewHeight(60);
    scFontComboBox1->FillFontList();
    bar->addWidget(scFontComboBox1);
    auto* sizeLabel = new QLabel("Font Size:", Panel1);
    sizeLabel->setObjectName("lbseFontSize");
    bar->addWidget(sizeLabel);
    seFontSize = new QSpinBox(Panel1);
    seFontSize->setObjectName("seFontSize");
    seFontSize->setRange(1, 100);
    // Set before valueChanged is connected, so that this starting value does not touch the text's
    // format or move the focus.
    seFontSize->setValue(11);
    bar->addWidget(seFontSize);
    bar->addStretch();
    top->addWidget(Panel1);

    auto* middle = new QHBoxLayout;
    middle->addWidget(StructReport, 1);
    Panel4 = new QWidget(this);
    Panel4->setObjectName("Panel4");
    Panel4->setFixedWidth(220);
    auto* treeBox = new QVBoxLayout(Panel4);
    treeBox->setContentsMargins(0, 0, 0, 0);
    Ttree = new QTreeWidget(Panel4);
    Ttree->setObjectName("Ttree");
    Ttree->setHeaderHidden(true);
    Ttree->setDragEnabled(true);
    // Nodes can be dragged out but the tree accepts no drops, so dragging cannot reorder the
    // snippets and no change slips past PresetsChanged.
    Ttree->setDragDropMode(QAbstractItemView::DragOnly);
    Ttree->setContextMenuPolicy(Qt::CustomContextMenu);
    treeBox->addWidget(Ttree);
    middle->addWidget(Panel4);
    top->addLayout(middle, 1);

    Panel3 = new QWidget(this);
    Panel3->setObjectName("Panel3");
    auto* bottom = new QHBoxLayout(Panel3);
    auto* observerLabel = new QLabel("Untersucher:", Panel3);
    bottom->addWidget(observerLabel);
    cbObserver = new QComboBox(Panel3);
    observerLabel->setBuddy(cbObserver);
    cbObserver->setObjectName("cbObserver");
    cbObserver->setEditable(true);
    // Pressing Enter in the field adds nothing to the list; a typed name enters it only through
    // PlusBtn1Click.
    cbObserver->setInsertPolicy(QComboBox::NoInsert);
    cbObserver->setMinimumWidth(200);
    bottom->addWidget(cbObserver);
    PlusBtn1 = new QToolButton(Panel3);
    PlusBtn1->setObjectName("PlusBtn1");
    PlusBtn1->setText("+");
    MinusBtn1 = new QToolButton(Panel3);
    MinusBtn1->setObjectName("MinusBtn1");
    MinusBtn1->setText("-");
    bottom->addWidget(PlusBtn1);
    bottom->addWidget(MinusBtn1);
    bottom->addStretch();
    Panel5 = new QWidget(Panel3);
    Panel5->setObjectName("Panel5");
    auto* p5 = new QHBoxLayout(Panel5);
    auto* rootLabel = new QLabel("New root node", Panel5);
    rootLabel->setObjectName("lbedNewNode");
    p5->addWidget(rootLabel);
    edNewNode = new QLineEdit(Panel5);
    edNewNode->setObjectName("edNewNode");
    p5->addWidget(edNewNode);
    SpeedButton1 = new QToolButton(Panel5);
    SpeedButton1->setObjectName("SpeedButton1");
    SpeedButton1->setText("+");
    p5->addWidget(SpeedButton1);
    bottom->addWidget(Panel5);
    top->addWidget(Panel3);

    pmNode = new QMenu(this);
    pmNode->setObjectName("pmNode");
    auto action = [&](const char* name, const char* text, void (TReportWriterForm::*fn)()) {
        QAction* a = pmNode->addAction(text);
        a->setObjectName(name);
        // fn is captured by value because the lambda lives on in the connection after this helper
        // has returned.
        connect(a, &QAction::triggered, this, [this, fn] { (this->*fn)(); });
    };
    action("est1", "New child node", &TReportWriterForm::est1Click);
    action("Addtextdata1", "Edit text data", &TReportWriterForm::Addtextdata1Click);
    action("test21", "Delete node", &TReportWriterForm::test21Click);

    ReportPresetsForm = new TReportPresetsForm(this);

    connect(TabControl1, &QTabBar::currentChanged, this, [this](int i) { TabControl1Change(i); });
    // Changes made by code count as well: the observer block clears the flag, so the flag may only
    // be set after the block is written.
    connect(StructReport, &QTextEdit::textChanged, this, [this] { SavedOrPrinted = false; });
    connect(PlusBtn1, &QToolButton::clicked, this, [this] { PlusBtn1Click(); });
    connect(MinusBtn1, &QToolButton::clicked, this, [this] { MinusBtn1Click(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(Ttree, &QTreeWidget::itemDoubleClicked, this, [this] { NodeClick(); });
    connect(Ttree, &QTreeWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmNode->popup(Ttree->viewport()->mapToGlobal(at)); });
    scFontComboBox1->OnChange = [this](controls::TscFontComboBox* box) {
        QTextCharFormat f;
        f.setFontFamilies({box->FontName()});
        // The merge changes the font family of a selection, or of the text typed next when nothing
        // is selected, and leaves bold, size and colour alone.
        StructReport->mergeCurrentCharFormat(f);
        const double size = StructReport->currentCharFormat().fontPointSize();
        // A character format without a size of its own reports 0; the edit's own font size is
        // shown then.
        seFontSize->setValue(size > 0 ? int(size) : StructReport->font().pointSize());
    };
    connect(seFontSize, &QSpinBox::valueChanged, this, [this](int v) {
        QTextCharFormat f;
        f.setFontPointSize(v);
        StructReport->mergeCurrentCharFormat(f);
        StructReport->setFocus();
    });
    // Drag and drop events of a text edit arrive at its viewport, so the filter has to sit there
    // and not on StructReport.
    StructReport->viewport()->installEventFilter(this);
    resize(829, 723);
}

TReportWriterForm::~TReportWriterForm() = default;

void TReportWriterForm::log(const std::string& text) const {
    if (Env.LogMessage) Env.LogMessage("REPORT WRITER", text);
}

void TReportWriterForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored. Resetting there would drop the state of a report in progress.
    if (!e->spontaneous()) FormShow();
}

void TReportWriterForm::FormShow() {
    SavedOrPrinted = false;
    ObserverWritten = false;
    closing_ = false;
    // The captions are read again at each showing, so that texts changed in TabBarCaptions since
    // the last one appear on the tabs.
    for (int i = 0; i < TabControl1->count(); ++i) TabControl1->setTabText(i, Line(TabBarCaptions, i));
    {
        // Blocked so that returning to the first tab does not run TabControl1Change.
        const QSignalBlocker block(TabControl1);
        TabControl1->setCurrentIndex(0);
    }
    std::vector<std::string> lines;
    if (platform::readTextLines(Env.ProgramFolder + "ReportObservers.cfg", lines)) {
        cbObserver->clear();
        // Each line but the last is a name, and the last is the index of the chosen one: "A", "B",
        // "1" fills two entries and selects B. Writing i + 1 on the left keeps an empty file from
        // wrapping size() - 1 round to a huge number.
        for (size_t i = 0; i + 1 < lines.size(); ++i) cbObserver->addItem(q(lines[i]));
        // An empty file or a last line that is no number selects no observer.
        const int64_t index = lines.empty() ? -1 : platform::parseInt(platform::trimBlanks(lines.back())).value_or(-1);
        cbObserver->setCurrentIndex(index >= 0 && index < cbObserver->count() ? int(index) : -1);
    }
    if (Env.ActiveViewInfo) {
        const imageio::DICOMdata d = Env.ActiveViewInfo();
        // Starts from an empty record, so that only the values copied below are present and
        // nothing of an earlier study stays behind.
        Study = imageio::DICOMdata{};
        Study.StudyInstanceUID = d.StudyInstanceUID;
        Study.PatientName = d.PatientName;
        Study.PatientID = d.PatientID;
        Study.PatientBirthDate = d.PatientBirthDate;
        Study.PatientSex = d.PatientSex;
        Study.AccessionNumber = d.AccessionNumber;
        Study.StudyDescription = d.StudyDescription;
        Study.StudyTime = d.StudyTime;
        Study.StudyDate = d.StudyDate;
        Study.StudyID = d.StudyID;
        Study.InstitutionName = d.InstitutionName;
        // The view's record holds the lists' 8-bit text, which shows a name's "^" as a blank and
        // lacks letters; the report takes the study's texts as the shown file holds them.
        StudyTexts.clear();
        // If the file cannot be read, the name copied from the view stays. Group 0010, element
        // 0010 is the DICOM patient name.
        if (!d.FileName.empty() && imageio::ReadSourceTexts(d.FileName, StudyTexts))
            Study.PatientName = platform::utf8ToCp1252(imageio::ObjectTextValue(StudyTexts, 0x0010, 0x0010));
    }
    // With no image of a study shown there is no study to attach to: the tab stays off, so that
    // no object of a made-up patient and study is filed.
    TabControl1->setTabEnabled(2, HasStudy());
    loadPresets();
    scFontComboBox1->setFontName(StructReport->font().family());
    // Called directly so that the caret's format and the size box match the font just set, without
    // relying on setFontName to report the change.
    if (scFontComboBox1->OnChange) scFontComboBox1->OnChange(scFontComboBox1);
}

void TReportWriterForm::loadPresets() {
    const std::string file = Env.ProgramFolder + "ReportPresets.cfg";
    std::error_code ec;
    // Without a file the tree keeps what it holds.
    if (!fs::exists(file, ec)) return;
    Ttree->clear();
    try {
        std::ifstream in(file, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<QTreeWidgetItem*> parents;
        for (const ReportPresetNode& n : ReadReportPresets(content)) {
            // parents holds the path from the root to the last added node, so cutting it to Level
            // entries leaves this node's parent at the back. For levels 0, 1, 2, 1 it has three
            // entries before the fourth node and is cut to one, the root. The reader's level rule
            // ensures that resize never grows the list with null pointers.
            parents.resize(size_t(n.Level));
            QTreeWidgetItem* item = addNode(parents.empty() ? nullptr : parents.back(), q(n.Caption), n.HasText, q(n.Text));
            parents.push_back(item);
        }
    } catch (const std::exception& e) {
        // The file stays as it is unless the user changes the presets.
        Ttree->clear();
        log("Error: the text modules in " + file + " could not be read (" + e.what() + ")");
    }
}

int TReportWriterForm::SavePresets() {
    std::vector<ReportPresetNode> nodes;
    // A std::function is used because the lambda calls itself. It stores a node before its
    // children, which gives the order and the levels that ReadReportPresets demands.
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int level) {
        ReportPresetNode n;
        n.Level = level;
        n.Caption = s8(item->text(0));
        n.HasText = item->data(0, kHasTextRole).toBool();
        n.Text = s8(item->data(0, kTextRole).toString());
        nodes.push_back(std::move(n));
        for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), level + 1);
    };
    for (int i = 0; i < Ttree->topLevelItemCount(); ++i) walk(Ttree->topLevelItem(i), 0);
    return platform::WriteWhole(Env.ProgramFolder + "ReportPresets.cfg", WriteReportPresets(nodes));
}

QTreeWidgetItem* TReportWriterForm::addNode(QTreeWidgetItem* parent, const QString& caption, bool hasText,
                                            const QString& text) {
    // The constructor puts the item at the end of its parent's children, or of the top level when
    // there is no parent; the tree owns it from then on.
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(Ttree);
    item->setText(0, caption);
    item->setData(0, kHasTextRole, hasText);
    item->setData(0, kTextRole, text);
    return item;
}

bool TReportWriterForm::NodeText(QTreeWidgetItem* item, QString& text) {
    // On false the caller's text is left untouched. A node whose text is empty but whose flag is
    // set still gives true.
    if (!item || !item->data(0, kHasTextRole).toBool()) return false;
    text = item->data(0, kTextRole).toString();
    return true;
}

void TReportWriterForm::NodeClick() {
    QString text;
    // textCursor() returns a copy, but inserting through it changes the document itself. Selected
    // text is replaced by the snippet.
    if (NodeText(Ttree->currentItem(), text)) StructReport->textCursor().insertText(text);
}

bool TReportWriterForm::eventFilter(QObject* watched, QEvent* event) {
    // A node dragged from the tree onto the report inserts its text at the caret.
    if (watched == StructReport->viewport()) {
        // Both events must be taken here, or the edit would judge the tree's drag data by its own
        // rules. Enter and move events derive from QDropEvent, which makes the one cast valid for
        // both.
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto* e = static_cast<QDropEvent*>(event);
            if (e->source() == Ttree || e->source() == Ttree->viewport()) {
                e->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto* e = static_cast<QDropEvent*>(event);
            // The drag may name the tree or its viewport as its source. Drags from elsewhere fall
            // through to the normal handling.
            if (e->source() == Ttree || e->source() == Ttree->viewport()) {
                e->acceptProposedAction();
                // Qt does not support exceptions that leave an event handler, so they end here.
                try {
                    NodeClick();
                } catch (...) {
                }
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TReportWriterForm::SpeedButton1Click() {
    // The typed line serves as caption and as text, so the new node can be inserted at once and
    // its text edited later.
    addNode(nullptr, edNewNode->text(), true, edNewNode->text());
    PresetsChanged = true;
}

void TReportWriterForm::est1Click() {
    QTreeWidgetItem* selected = Ttree->currentItem();
    if (!selected) return;
    ReportPresetsForm->RichEdit1->clear();
    ReportPresetsForm->Edit1->setText(Line(Messages, 1));
    ReportPresetsForm->exec();
    // Cancel, Escape and the window's close button all leave Tag at 0, and then no node is added.
    if (ReportPresetsForm->Tag != 1) return;
    addNode(selected, ReportPresetsForm->Edit1->text(), true, ReportPresetsForm->RichEdit1->toPlainText());
    selected->setExpanded(true);
    PresetsChanged = true;
}

void TReportWriterForm::Addtextdata1Click() {
    QTreeWidgetItem* selected = Ttree->currentItem();
    QString text;
    // Nodes without text data cannot be edited; the menu entry does nothing for them.
    if (!NodeText(selected, text)) return;
    ReportPresetsForm->Edit1->setText(selected->text(0));
    ReportPresetsForm->RichEdit1->setPlainText(text);
    ReportPresetsForm->exec();
    if (ReportPresetsForm->Tag != 1) return;
    selected->setText(0, ReportPresetsForm->Edit1->text());
    selected->setData(0, kTextRole, ReportPresetsForm->RichEdit1->toPlainText());
    PresetsChanged = true;
}

void TReportWriterForm::test21Click() {
    QTreeWidgetItem* selected = Ttree->currentItem();
    if (!selected) return;
    // With no current item, the view does not move on to a neighbour during the removal, so a
    // second "Delete node" cannot hit a node the user never chose. Deleting the item takes it out
    // of the tree together with all its children.
    Ttree->setCurrentItem(nullptr);
    delete selected;
    PresetsChanged = true;
}

void TReportWriterForm::PlusBtn1Click() {
    const QString t = cbObserver->currentText();
    if (t.isEmpty()) return;
    for (int i = 0; i < cbObserver->count(); ++i)
        if (cbObserver->itemText(i).compare(t, Qt::CaseInsensitive) == 0) return;
    cbObserver->addItem(t);
}

void TReportWriterForm::MinusBtn1Click() {
    if (cbObserver->currentIndex() >= 0) cbObserver->removeItem(cbObserver->currentIndex());
}

void TReportWriterForm::WriteObserverBlock() {
    // A cursor of its own on the document writes at the end, wherever the user's caret or
    // selection is.
    QTextCursor c(StructReport->document());
    c.movePosition(QTextCursor::End);
    QTextCharFormat grey;
    grey.setForeground(QColor(0x99, 0x99, 0x99));
    grey.setFontFamilies({kReportFont});
    grey.setFontPointSize(12);
    c.insertBlock(QTextBlockFormat(), grey);
    c.insertBlock(QTextBlockFormat(), grey);
    // The heading and the name are written once per showing, so printing and then attaching does
    // not repeat them. The blank lines above are added on every call.
    if (!ObserverWritten) {
        ObserverWritten = true;
        c.insertBlock(QTextBlockFormat(), grey);
        c.insertText(Line(ReportHeaders, 3), grey);
        QTextCharFormat black = grey;
        black.setForeground(Qt::black);
        black.setFontPointSize(11);
        c.insertBlock(QTextBlockFormat(), black);
        c.insertText(cbObserver->currentText(), black);
    }
    c.movePosition(QTextCursor::End);
    // The caret moves to the end with the text. AttachToStudy later takes its size from here when
    // it works out the picture's height.
    StructReport->setTextCursor(c);
}

void TReportWriterForm::PrintReport(QPrinter& printer) {
    printer.setDocName("Report");
    StructReport->document()->print(&printer);
}

int TReportWriterForm::PrintRTFToBitmap(QTextEdit* edit, QImage& bitmap) {
    // Works on a copy, because setting the text width would wrap the visible report anew.
    std::unique_ptr<QTextDocument> doc(edit->document()->clone());
    doc->setDocumentMargin(edit->document()->documentMargin());
    doc->setTextWidth(bitmap.width());
    {
        QPainter p(&bitmap);
        doc->drawContents(&p, QRectF(0, 0, bitmap.width(), bitmap.height()));
    }
    // The first character whose line reaches below the picture.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const QRectF box = doc->documentLayout()->blockBoundingRect(b);
        QTextLayout* layout = b.layout();
        for (int i = 0; layout && i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // line.y() counts from the top of its block, so the block's top is added: a block at
            // 90 with a line at 5 and 15 high ends at 110, which does not fit a picture 100 high.
            // The result is then the block's position plus the line's start within it.
            if (box.top() + line.y() + line.height() > bitmap.height()) return b.position() + line.textStart();
        }
    }
    // characterCount() includes the closing paragraph mark, so an empty document counts 1 and
    // gives 0 here.
    return doc->characterCount() - 1;
}

bool TReportWriterForm::HasStudy() const { return dicom::IsValidUid(Study.StudyInstanceUID); }

bool TReportWriterForm::AttachToStudy() {
    if (!HasStudy()) {
        log("Error: the report was not attached: no image of a study is shown");
        return false;
    }
    const std::string converter = Env.ProgramFolder + "Converter/";
    // Converter/ must exist by now; TabControl1Change creates it before it calls this method.
    const std::string jpg = converter + "Report.jpg", dcm = converter + "Report.dcm";
    // 1. The whole text onto a picture as wide as the edit, a line of caret size + 10 each.
    StructReport->document()->setTextWidth(StructReport->viewport()->width());
    int lines = 0;
    for (QTextBlock b = StructReport->document()->begin(); b.isValid(); b = b.next())
        lines += b.layout() ? std::max(1, b.layout()->lineCount()) : 1;
    double size = StructReport->textCursor().charFormat().fontPointSize();
    if (size <= 0) size = StructReport->font().pointSizeF();
    const int width = std::max(1, StructReport->width());
    // With the caret at 11 points, 30 lines give 30 * (11 + 10) = 630 pixels.
    const int height = std::max(1, int(lines * (size + 10)));
    QImage page(width, height, QImage::Format_RGB888);
    page.fill(Qt::white);
    PrintRTFToBitmap(StructReport, page);
    // 2. A black frame of 10 pixels, 8 bits per pixel, as JPEG.
    QImage framed(width + 20, height + 20, QImage::Format_RGB888);
    // The picture is 20 pixels larger each way, so drawing the page at (10, 10) leaves the same
    // border on all sides: 600 x 630 becomes 620 x 650.
    framed.fill(Qt::black);
    {
        QPainter p(&framed);
        p.drawImage(10, 10, page);
    }
    // Coloured text turns into shades of grey at this step.
    SaveJPGImage(framed.convertToFormat(QImage::Format_Grayscale8), jpg);
    // 3. The study record.
    core::TStudyInfo study;
    study.PatientName = Study.PatientName;
    study.PatientID = Study.PatientID;
    study.PatientSex = Study.PatientSex;
    study.PatientBirthDate = Study.PatientBirthDate;
    study.StudyDate = Study.StudyDate;
    study.StudyTime = Study.StudyTime;
    study.StudyID = Study.StudyID;
    study.StudyDescription = Study.StudyDescription;
    study.StudyInstanceUID = Study.StudyInstanceUID;
    study.InstitutionName = Study.InstitutionName;
    study.AccessionNumber = Study.AccessionNumber;
    // This 8-bit form is only the first entry; the observer's name is written again in full
    // Unicode once the object exists.
    study.ReferringPhysicianName = s8(cbObserver->currentText());
    // SC is the DICOM modality code for a secondary capture, an image that no scanner acquired.
    study.ModalitiesInStudy = "SC";
    // 4. Identifiers.
    const std::string seriesUID = dicom::MakeUID(2, Env.UIDSeed);
    // Without the callback the new series gets number 1.
    const int seriesNumber = Env.GetNextSeriesNumber ? Env.GetNextSeriesNumber(Study.StudyInstanceUID) : 1;
    const std::string sopUID = dicom::MakeUID(3, Env.UIDSeed);
    // 5. Conversion and 6. filing.
    bool filed = false;
    std::error_code ec0;
    {
        core::TdcmImageClass pictures;
        pictures.ConvertBitmapToDicom(jpg, dcm, study, seriesUID, std::to_string(seriesNumber), sopUID, "0001",
                                      "Secondary Capture Sequence");
    }
    // The object's texts as the study's objects hold them, in a set the object declares; the
    // observer as the person typed or chose it.
    if (fs::exists(dcm, ec0)) {
        // A copy takes the observer's name, so StudyTexts keeps the study's own texts for a
        // further call.
        std::vector<imageio::ObjectText> texts = StudyTexts;
        imageio::SetObjectText(texts, 0x0008, 0x0090, "PN", cbObserver->currentText().toStdString());
        std::string why;
        if (!imageio::WriteObjectTexts(dcm, texts, &why)) {
            log("Error: the study's texts could not be written into the report object: " + why);
            // Removing the file makes the check below fail, so an object without its proper texts
            // is never filed.
            fs::remove(dcm, ec0);
        }
    }
    // filed stays false when there is no callback or no file.
    if (Env.ReimportModifiedFile && fs::exists(dcm, ec0)) filed = Env.ReimportModifiedFile(dcm);
    // 7. No temporary file stays.
    std::error_code ec;
    fs::remove(jpg, ec);
    fs::remove(dcm, ec);
    SavedOrPrinted = true;
    return filed;
}

void TReportWriterForm::TabControl1Change(int index) {
    std::error_code ec;
    varkon::platform::createPrivateFolders(Env.ProgramFolder + "Converter/", ec);
    // The tabs act as buttons: currentChanged comes only when the index changes, so without the
    // way back a second click on the same tab would do nothing. The blocker keeps the reset from
    // calling this handler again.
    auto backToFirst = [this] {
        const QSignalBlocker block(TabControl1);
        TabControl1->setCurrentIndex(0);
    };
    switch (index) {
    case 3:
        // Done before closing, because the user may refuse the close question and go on working in
        // the form.
        backToFirst();
        close();
        break;
    case 1: {
        // Written before the printer set-up, so the block stays in the text even when the print is
        // cancelled.
        WriteObserverBlock();
        QPrinter printer;
        bool confirmed = false;
        if (Env.PrinterSetup) {
            confirmed = Env.PrinterSetup(printer);
        } else {
            QPrintDialog dialog(&printer, this);
            confirmed = dialog.exec() == QDialog::Accepted;
        }
        // A print whose set-up was cancelled did not happen: the text still counts as unsaved.
        if (confirmed) {
            PrintReport(printer);
            SavedOrPrinted = true;
        }
        backToFirst();
        break;
    }
    case 2:
        // The tab is disabled in this case, but the handler is public and can be called with any
        // index.
        if (!HasStudy()) {
            backToFirst();
            break;
        }
        WriteObserverBlock();
        AttachToStudy();
        backToFirst();
        close();
        break;
    default:
        break;
    }
}

bool TReportWriterForm::FormCloseQuery() {
    if (PresetsChanged) {
        // The modules of the file stay as they were; the person learns why the new ones were not kept.
        if (const int error = SavePresets())
            QMessageBox::warning(this, QString(),
                                 Line(Messages, 2).arg(q(Env.ProgramFolder + "ReportPresets.cfg"),
                                                       QString::fromStdString(platform::CauseText(error))));
        else
            PresetsChanged = false;
    }
    if (SavedOrPrinted) return true;
    if (Env.AskYesNo) return Env.AskYesNo(Line(Messages, 0));
    return QMessageBox::question(this, QString(), Line(Messages, 0), QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void TReportWriterForm::FormClose() {
    if (cbObserver->count() < 1) return;
    std::vector<std::string> lines;
    for (int i = 0; i < cbObserver->count(); ++i) lines.push_back(s8(cbObserver->itemText(i)));
    // The index goes last, where FormShow looks for it: three names with the second one chosen
    // give four lines ending in "1", and no choice gives "-1".
    lines.push_back(std::to_string(cbObserver->currentIndex()));
    platform::writeTextLines(Env.ProgramFolder + "ReportObservers.cfg", lines);
}

void TReportWriterForm::closeEvent(QCloseEvent* e) {
    // While QDialog::done runs, a close event is let through; starting done() again from here
    // would ask and save a second time.
    if (closing_) {
        e->accept();
        return;
    }
    // The window's close button is turned into a call of done(), so it goes through the same
    // question as every other way out.
    e->ignore();
    done(QDialog::Rejected);
}

void TReportWriterForm::done(int r) {
    try {
        // A refused question returns before the base class is reached, so the dialog stays open
        // and nothing of the report is lost.
        if (!FormCloseQuery()) return;
        FormClose();
    } catch (...) {
    }
    closing_ = true;
    QDialog::done(r);
    // Cleared again because the same form can be shown and closed many times.
    closing_ = false;
}

}  // namespace varkon::exchange
