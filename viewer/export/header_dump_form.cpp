/*
 * Shows the DICOM header of a viewed image as an attribute list, a tree and a six-field summary,
 * saves it as XML and changes single values in the file. FormShow loads the .dcm file belonging to
 * ViewFileName into header_ and fills the tabs from it, with ViewHeaderText as the list's
 * fallback; ShowHeaderText uses that text alone. Charset is shared by all of this: it must be
 * known before rows are added, since they are decoded at once, and writeValue changes it along
 * with the file. Edit1Click checks the selected row, asks for the new text and hands it to
 * writeValue, which runs the outside DICOM tools.
 */
#include "viewer/export/header_dump_form.h"

#include "dicom/xml_writer.h"

#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "dicom/dictionary.h"
#include "dicom/qt/tree_widget_sink.h"
#include "platform/dicom_text.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "viewer/viewer_settings.h"
#include "platform/write_road.h"

namespace fs = std::filesystem;

namespace varkon::viewer {
namespace {

// Takes each byte as one character, so no byte is lost. It serves attribute names and summary
// labels; values go through shown(), which knows the character set.
QString q(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

// The text with its "%s" standing for `with`.
std::string Filled(std::string text, const std::string& with) {
    // Only the first "%s" is replaced, so a sentence with two of them is filled by two nested
    // calls, in order. A text without a placeholder gets the detail appended, so the reason still
    // reaches the user.
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, with);
    else text += " " + with;
    return text;
}

// The mask keeps the number to four digits, which fit the buffer: 16 becomes "0010".
std::string hex4(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

TDcmHeaderDumpForm::TDcmHeaderDumpForm(QWidget* parent) : QDialog(parent), header_(std::make_unique<dicom::TdcmHdrObj>()) {
    setObjectName("DcmHeaderDumpForm");
    setWindowTitle("DICOM Header Viewer");
    resize(680, 483);
    auto* top = new QVBoxLayout(this);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    top->addWidget(PageControl1);

    TabSheet1 = new QWidget;
    TabSheet1->setObjectName("TabSheet1");
    auto* l1 = new QVBoxLayout(TabSheet1);
    ValueListEditor1 = new QTableWidget(0, 2, TabSheet1);
    ValueListEditor1->setObjectName("ValueListEditor1");
    ValueListEditor1->setHorizontalHeaderLabels({"Attribute", "Value"});
    ValueListEditor1->setColumnWidth(0, 302);
    ValueListEditor1->setColumnWidth(1, 364);
    ValueListEditor1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ValueListEditor1->setSelectionMode(QAbstractItemView::SingleSelection);
    ValueListEditor1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ValueListEditor1->verticalHeader()->hide();
    l1->addWidget(ValueListEditor1);
    DicomEditPopup = new QMenu(this);
    DicomEditPopup->setObjectName("DicomEditPopup");
    Edit1 = DicomEditPopup->addAction("Edit value");
    Edit1->setObjectName("Edit1");
    connect(Edit1, &QAction::triggered, this, [this] { Edit1Click(); });
    // Edit1Click takes its row from SelectedRow, not from the place where the menu was opened.
    connect(ValueListEditor1, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) { SelectedRow = row; });
    // The position arrives in the coordinates of the table's viewport, so it is the viewport, not
    // the table, that maps it to the screen.
    connect(ValueListEditor1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (ValueListEditor1->contextMenuPolicy() == Qt::CustomContextMenu)
            DicomEditPopup->popup(ValueListEditor1->viewport()->mapToGlobal(at));
    });
    PageControl1->addTab(TabSheet1, "List View");

    TabSheet2 = new QWidget;
    TabSheet2->setObjectName("TabSheet2");
    auto* l2 = new QVBoxLayout(TabSheet2);
    // The four node pictures, drawn here: a yellow folder for a group, a blue tag for an element,
    // a grey page for a value without children, a green bracket for a sequence item.
    auto icon = [](int kind) {
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        QPainter g(&pm);
        g.setRenderHint(QPainter::Antialiasing, false);
        switch (kind) {
        case 0:
            g.fillRect(1, 4, 14, 10, QColor(230, 190, 40));
            g.fillRect(1, 2, 6, 3, QColor(230, 190, 40));
            break;
        case 1: g.fillRect(2, 3, 12, 10, QColor(40, 90, 210)); break;
        case 2:
            g.fillRect(3, 1, 10, 14, QColor(150, 150, 150));
            g.setPen(Qt::white);
            for (int y = 4; y <= 12; y += 3) g.drawLine(5, y, 10, y);
            break;
        default:
            g.setPen(QPen(QColor(30, 160, 60), 2));
            g.drawLine(4, 2, 4, 13);
            g.drawLine(4, 2, 11, 2);
            g.drawLine(4, 13, 11, 13);
            break;
        }
        return QIcon(pm);
    };
    // The index into ImageList1 is the number TreeImageIndex returns, so the order of the pictures
    // and that method must change together.
    for (int k = 0; k < 4; ++k) ImageList1[size_t(k)] = icon(k);
    TreeView1 = new QTreeWidget(TabSheet2);
    TreeView1->setObjectName("TreeView1");
    TreeView1->setHeaderHidden(true);
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    l2->addWidget(TreeView1);
    btnXML = new QPushButton("Save as XML", TabSheet2);
    btnXML->setObjectName("btnXML");
    connect(btnXML, &QPushButton::clicked, this, [this] { btnXMLClick(); });
    l2->addWidget(btnXML);
    PageControl1->addTab(TabSheet2, "Tree View");

    TabSheet3 = new QWidget;
    TabSheet3->setObjectName("TabSheet3");
    auto* l3 = new QVBoxLayout(TabSheet3);
    // Six pairs of a selector and a read-only field. The first two fields are multi-line for long
    // values, the other four are single lines. Each connection captures its own i, which
    // cbTagEdChange uses to find the field.
    for (int i = 0; i < 6; ++i) {
        cbTagEd[size_t(i)] = new QComboBox(TabSheet3);
        cbTagEd[size_t(i)]->setObjectName(QString("cbTagEd%1").arg(i + 1));
        cbTagEd[size_t(i)]->setEditable(false);
        connect(cbTagEd[size_t(i)], &QComboBox::currentIndexChanged, this, [this, i] { cbTagEdChange(i); });
        l3->addWidget(cbTagEd[size_t(i)]);
        if (i < 2) {
            auto* m = new QPlainTextEdit(TabSheet3);
            m->setObjectName(QString("memEd%1").arg(i + 1));
            m->setReadOnly(true);
            (i == 0 ? memEd1 : memEd2) = m;
            l3->addWidget(m);
        } else {
            // The object name counts from 1 and the array from 0: the third selector (i = 2) owns
            // "ed1", kept in ed[0].
            auto* e = new QLineEdit(TabSheet3);
            e->setObjectName(QString("ed%1").arg(i - 1));
            e->setReadOnly(true);
            ed[size_t(i - 2)] = e;
            l3->addWidget(e);
        }
    }
    btnSave = new QPushButton("Save Changes", TabSheet3);
    btnSave->setObjectName("btnSave");
    connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    l3->addWidget(btnSave);
    PageControl1->addTab(TabSheet3, "Summary");
    PageControl1->setCurrentWidget(TabSheet3);

    // The code picks these lines by position: 0 is the question, 1 the error title, 2 the
    // undecodable value with 3 as its filler, 4 the failed change with 5 as a possible reason, 6
    // and 7 the XML errors. A line inserted or removed in the middle shifts the later ones, here
    // and in a translation.
    Messages = new QPlainTextEdit("Do you really want to change DICOM header information of this image?\n"
                                  "Error\n"
                                  "The value cannot be changed: the file holds it in characters that cannot be read "
                                  "(%s).\n"
                                  "no character set\n"
                                  "The value could not be changed: %s\n"
                                  "the file's character set %s cannot hold it and the file cannot be converted\n"
                                  "Cannot create file \"%s\": %s\n"
                                  "Cannot write file \"%s\": %s",
                                  this);
    Messages->setObjectName("Messages");
    Messages->hide();
    EditCaptions = new QPlainTextEdit("Change DICOM header information\nEnter new value", this);
    EditCaptions->setObjectName("EditCaptions");
    EditCaptions->hide();
}

TDcmHeaderDumpForm::~TDcmHeaderDumpForm() = default;

// Maps the name a view uses to the DICOM file beside it: "/data/IM1.jpg#FRM3" loses the frame mark
// and becomes "/data/IM1.dcm". The search for the mark and the extension is confined to the part
// after the last slash, so "/a.b/IM1" comes back unchanged instead of being cut at the folder's
// dot.
std::string TDcmHeaderDumpForm::HeaderFileOf(const std::string& viewFile) {
    const size_t slash = viewFile.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string name = viewFile;
    if (const size_t frame = name.find("#FRM", start); frame != std::string::npos) name.resize(frame);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < start) return name;
    return name.substr(0, dot) + ".dcm";
}

namespace {
// True for a row whose attribute ("gggg,eeee..." as both lists begin) the dictionary gives the
// VR PN: a name's "^" and "=" end a switch of character set.
bool isPersonNameRow(const std::string& attribute) {
    // "0010,0010" is nine characters with the comma at index 4. A row indented with ">>" has
    // another character there and counts as no person name.
    if (attribute.size() < 9 || attribute[4] != ',') return false;
    unsigned g = 0, e = 0;
    if (std::sscanf(attribute.c_str(), "%4x,%4x", &g, &e) != 2) return false;
    const dicom::TdcmDictEntry* entry = dicom::FindDictionaryEntry(g, e);
    return entry && entry->VR == "PN";
}
}  // namespace

// Decodes with the Charset of this moment. Rows already in the table are not decoded again when
// Charset changes later.
QString TDcmHeaderDumpForm::shown(const std::string& value, bool personName) const {
    return QString::fromStdString(platform::DicomValueToShow(value, Charset, personName));
}

void TDcmHeaderDumpForm::addRow(const std::string& attribute, const std::string& value) {
    const int r = ValueListEditor1->rowCount();
    ValueListEditor1->insertRow(r);
    ValueListEditor1->setItem(r, 0, new QTableWidgetItem(q(attribute)));
    auto* item = new QTableWidgetItem(shown(value, isPersonNameRow(attribute)));
    // The stored bytes, to tell whether the shown text is all of them.
    item->setData(Qt::UserRole, QByteArray(value.data(), qsizetype(value.size())));
    ValueListEditor1->setItem(r, 1, item);
}

// Fills the list from a plain text of "attribute=value" lines. Charset is taken from the text only
// when it is still empty, so a set already read from the file wins.
void TDcmHeaderDumpForm::showDCMHeader(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        // A line ends at CR, and an LF right after it is swallowed, so CR and CR LF both work. An
        // LF without a CR stays inside the line.
        if (text[i] == '\r') {
            lines.push_back(cur);
            cur.clear();
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cur += text[i];
        }
    }
    // The last line may come without a line end; an empty rest makes no row.
    if (!cur.empty()) lines.push_back(cur);
    // The rows' values are read in the set the text's own (0008,0005) line declares.
    if (Charset.empty())
        for (const std::string& l : lines)
            if (l.rfind("0008,0005", 0) == 0 && l.find('=') != std::string::npos) Charset = l.substr(l.find('=') + 1);
    // Only the first "=" separates, so further ones stay in the value: "0010,0010 X=A=B" gives
    // "0010,0010 X" and "A=B". A line without "=" becomes a row with an empty value.
    for (const std::string& l : lines) {
        const size_t eq = l.find('=');
        addRow(eq == std::string::npos ? l : l.substr(0, eq), eq == std::string::npos ? std::string() : l.substr(eq + 1));
    }
}

// The tests run from general to special and a later one overrides an earlier one. A child starts
// as 1, becomes 3 when its text begins with "Item_", and 0 when its parent is such an item. A node
// without children ends as 2 whatever came before, even an empty item. The parent's kind is found
// by recursion, so the tree must be complete before this is asked.
int TDcmHeaderDumpForm::TreeImageIndex(const QTreeWidgetItem* node) {
    int index = node->parent() ? 1 : 0;
    if (node->parent() && node->text(0).startsWith("Item_")) index = 3;
    if (node->parent() && TreeImageIndex(node->parent()) == 3) index = 0;
    if (node->childCount() == 0) index = 2;
    return index;
}

void TDcmHeaderDumpForm::ClearForNewHeader() {
    // Lite mode closes editing at the button, the context menu and the action; Edit1Click tests
    // LiteMode once more itself.
    btnSave->setEnabled(!LiteMode);
    ValueListEditor1->setContextMenuPolicy(LiteMode ? Qt::NoContextMenu : Qt::CustomContextMenu);
    Edit1->setEnabled(!LiteMode);
    ValueListEditor1->setRowCount(0);
    TreeView1->clear();
    SelectedRow = -1;
    // showDCMHeader reads the set from the text only when Charset is empty, so a leftover would
    // decode the next header with the previous file's set.
    Charset.clear();
    // A value edited here changes the file the view shows, never one shown before.
    FileName = HeaderFileOf(ViewFileName);
}

// Fills the list from ViewHeaderText without loading the file, so the tree stays empty and the
// list tab is brought to the front.
void TDcmHeaderDumpForm::ShowHeaderText() {
    ClearForNewHeader();
    showDCMHeader(ViewHeaderText);
    PageControl1->setCurrentWidget(TabSheet1);
}

// Rebuilds the form for the current ViewFileName. The order matters: state is cleared, the file
// loaded, list and tree filled, the nodes marked, and the summary built last from header_.
void TDcmHeaderDumpForm::FormShow() {
    ClearForNewHeader();
    header_->Clear();
    std::string error;
    bool filled = false;
    try {
        // A load counts only when it succeeds, leaves a file name and yields at least one tag;
        // otherwise the view's text is shown.
        if (header_->LoadFromFile(FileName, &error) && !header_->FileName.empty() && header_->TagCount() > 0) {
            // Must come before the first addRow, which decodes its value immediately.
            if (const dicom::TdcmElementRef cs = header_->GetElement(0x0008, 0x0005); cs.Tag) Charset = cs.Tag->Value;
            dicom::FillTreeWidget(*header_, TreeView1);
            std::vector<std::string> lines;
            header_->DumpToStrings(lines, std::string());
            for (const std::string& l : lines) {
                const size_t eq = l.find('=');
                // Trimming puts the tag at the very start of the attribute, where isPersonNameRow
                // and Edit1Click expect its digits at fixed positions. Without "=", the whole line
                // is the attribute.
                addRow(trimmed(l.substr(0, eq)), eq == std::string::npos ? std::string() : trimmed(l.substr(eq + 1)));
            }
            filled = true;
        }
    } catch (const std::exception&) {
        filled = false;
    }
    // An exception can strike after some rows were added. They are dropped so that the list never
    // mixes them with rows from the view's text.
    if (!filled) {
        ValueListEditor1->setRowCount(0);
        TreeView1->clear();
        showDCMHeader(ViewHeaderText);
    }
    TreeView1->expandAll();
    // Pictures of the tree's nodes.
    std::function<void(QTreeWidgetItem*)> mark = [&](QTreeWidgetItem* it) {
        // The picture number is first stored in the node's user data; the second walk below turns
        // it into an icon.
        it->setData(0, Qt::UserRole, TreeImageIndex(it));
        for (int i = 0; i < it->childCount(); ++i) mark(it->child(i));
    };
    for (int i = 0; i < TreeView1->topLevelItemCount(); ++i) mark(TreeView1->topLevelItem(i));
    std::function<void(QTreeWidgetItem*)> draw = [&](QTreeWidgetItem* it) {
        const int index = it->data(0, Qt::UserRole).toInt();
        if (index >= 0 && index < int(ImageList1.size())) it->setIcon(0, ImageList1[size_t(index)]);
        for (int i = 0; i < it->childCount(); ++i) draw(it->child(i));
    };
    for (int i = 0; i < TreeView1->topLevelItemCount(); ++i) draw(TreeView1->topLevelItem(i));

    // The summary: every plain element of the data set in tag order.
    summary_.clear();
    // The walk's position: FirstTag and NextTag move g and e, and GetElement looks up the element
    // they name.
    int g = 0, e = 0;
    if (header_->FirstTag(g, e)) do {
            const dicom::TdcmElementRef ref = header_->GetElement(g, e);
            // In a do-while loop, continue jumps to the condition, so NextTag still runs and the
            // walk goes on past a position without an element.
            if (!ref.Tag) continue;
            // The label shows the tag in hex, while the key joins the two numbers in decimal:
            // (0010,0010) gives "[0010,0010]" and "1616". The key for the saved settings below
            // must be built the same way to match.
            summary_.push_back({ref.Tag->Name + " [" + hex4(g) + "," + hex4(e) + "]",
                                std::to_string(g) + std::to_string(e), ref.Tag});
        } while (header_->NextTag(g, e));
    memEd1->clear();
    memEd2->clear();
    for (QLineEdit* x : ed) x->clear();
    for (int i = 0; i < 6; ++i) {
        QComboBox* cb = cbTagEd[size_t(i)];
        // Clearing and filling a selector would otherwise fire cbTagEdChange for half-built lists.
        // The loop at the end fills the fields once instead.
        QSignalBlocker block(cb);
        cb->clear();
        for (const Entry& en : summary_) cb->addItem(q(en.Text));
        // Stays -1 when there are no Settings or this file lacks the saved tag; the selector then
        // shows no choice and its field stays empty.
        int choose = -1;
        if (Settings) {
            const std::string key = std::to_string(Settings->HeaderSummaryGroup[i]) + std::to_string(Settings->HeaderSummaryElement[i]);
            for (size_t k = 0; k < summary_.size(); ++k)
                if (summary_[k].Key == key) {
                    choose = int(k);
                    break;
                }
        }
        cb->setCurrentIndex(choose);
    }
    for (int i = 0; i < 6; ++i) cbTagEdChange(i);
}

// Shows the chosen element's value in the field paired with selector n. Without a valid choice it
// leaves the field as it is, which is why FormShow empties the fields first.
void TDcmHeaderDumpForm::cbTagEdChange(int n) {
    const int at = cbTagEd[size_t(n)]->currentIndex();
    if (at < 0 || at >= int(summary_.size())) return;
    const QString value = shown(summary_[size_t(at)].Tag->Value);
    if (n < 2) {
        QPlainTextEdit* m = n == 0 ? memEd1 : memEd2;
        m->clear();
        m->appendPlainText(value);
    } else {
        ed[size_t(n - 2)]->setText(value);
    }
}

// Stores the chosen tags, not their values, in Settings, where FormShow looks them up for the next
// file. A selector without a choice keeps its earlier setting, so a tag this file happens to lack
// is not forgotten.
void TDcmHeaderDumpForm::btnSaveClick() {
    if (!Settings) return;
    for (int i = 0; i < 6; ++i) {
        const int at = cbTagEd[size_t(i)]->currentIndex();
        if (at < 0 || at >= int(summary_.size())) continue;
        Settings->HeaderSummaryGroup[i] = summary_[size_t(at)].Tag->Group;
        Settings->HeaderSummaryElement[i] = summary_[size_t(at)].Tag->Element;
    }
}

// Reads the hidden list at each call, so a translated text takes effect at once. An index past the
// end gives an empty string.
std::string TDcmHeaderDumpForm::MessageLine(int i) const {
    return Messages->toPlainText().split('\n').value(i).toStdString();
}

void TDcmHeaderDumpForm::btnXMLClick() {
    if (!AskSaveName) return;
    const std::string name = AskSaveName("XML (*.xml *.XML)", "xml");
    if (name.empty()) return;
    dicom::XmlSaveProblem problem;
    if (header_->SaveToXML(name, &problem)) return;
    // The file and the system's own reason, placed in the form's sentence.
    LastError = Filled(Filled(MessageLine(problem.Fault == dicom::XmlSaveFault::CannotCreate ? 6 : 7), problem.Path),
                       problem.Detail);
    if (ShowError) ShowError(MessageLine(1), LastError);
}

// Returns true only when the file took the new value; a refusal, a cancelled dialog and a failed
// write all give false and leave the row as it was.
bool TDcmHeaderDumpForm::Edit1Click() {
    if (LiteMode || SelectedRow < 0 || SelectedRow >= ValueListEditor1->rowCount()) return false;
    const std::string attribute = ValueListEditor1->item(SelectedRow, 0)->text().toStdString();
    const std::string old = ValueListEditor1->item(SelectedRow, 1)->text().toStdString();
    // Sequences and the indented rows inside them are refused, because the tag handed to
    // writeValue names a top-level element and has no path into an item.
    if (attribute.rfind(">>", 0) == 0 || attribute.find("Sequence") != std::string::npos) return false;
    if (attribute.size() < 9) return false;
    // From "0010,0010 ..." come "0010" and "0010", joined later as "(0010,0010)". The digit check
    // below turns away rows that carry no numeric tag.
    const std::string group = attribute.substr(0, 4), element = attribute.substr(5, 4);
    for (char c : group + element)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    // A value with bytes its declaration does not explain shows "?" for them: written back, it
    // would lose them.
    const QByteArray stored = ValueListEditor1->item(SelectedRow, 1)->data(Qt::UserRole).toByteArray();
    if (!platform::DicomValueDecodes(stored.toStdString(), Charset, isPersonNameRow(attribute))) {
        if (ShowError)
            ShowError(MessageLine(1), Filled(MessageLine(2), platform::trimBlanks(Charset).empty() ? MessageLine(3) : Charset));
        return false;
    }
    std::string value = old;
    // The texts come from the form's hidden lists, which the language file translates; the
    // export part shows them as Qt text from UTF-8, as it takes the typed value.
    auto line = [](const QPlainTextEdit* memo, int i) {
        return memo->toPlainText().split('\n').value(i).toStdString();
    };
    // A missing or cancelled input box ends the edit, and an unchanged text ends it too, so
    // nothing is written for it.
    if (!InputBox || !InputBox(line(EditCaptions, 0), line(EditCaptions, 1), value)) return false;
    if (value == old) return false;
    std::error_code ec;
    fs::remove(FileName + ".bak", ec);
    if (!AskYesNo || !AskYesNo(line(Messages, 0))) return false;
    if (!writeValue("(" + group + "," + element + ")", value, isPersonNameRow(attribute))) return false;
    ValueListEditor1->item(SelectedRow, 1)->setText(QString::fromStdString(value));
    // Encoded after the write on purpose: writeValue may have changed Charset, and the stored
    // bytes must match the new set, because the next edit of this row checks them against it.
    const std::string written = platform::EncodeDicomValue(value, Charset, isPersonNameRow(attribute)).bytes;
    ValueListEditor1->item(SelectedRow, 1)->setData(Qt::UserRole, QByteArray(written.data(), qsizetype(written.size())));
    return true;
}

// Writes one value into FileName. If the file's set, or a declaration added with the value, can
// hold the text, one dcmodify run does it; otherwise the whole file is first converted to UTF-8.
// Each failure is reported through ShowError and gives false.
bool TDcmHeaderDumpForm::writeValue(const std::string& tag, const std::string& typed, bool personName) {
    auto fail = [&](const platform::ProcessResult& r) {
        // The file kept its value: so does the row.
        std::string why = r.err.empty() ? r.out : r.err;
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
        if (ShowError) ShowError(MessageLine(1), Filled(MessageLine(4), why));
        return false;
    };
    // Wraps a plain reason as a process result, so that failures outside a tool run use the same
    // message.
    auto failWith = [&](const std::string& why) {
        platform::ProcessResult r;
        r.err = why;
        return fail(r);
    };
    const platform::DicomValueWrite w = platform::EncodeDicomValue(typed, Charset, personName);
    if (w.fits) {
        std::vector<std::string> argv{DcmodifyProgram, "-i", tag + "=" + w.bytes};
        // An undeclared file that takes accented text says which set its bytes are in.
        if (w.declaration != platform::trimBlanks(Charset)) argv.insert(argv.end(), {"-i", "(0008,0005)=" + w.declaration});
        argv.push_back(FileName);
        const platform::ProcessResult r = platform::runProcess(argv, std::chrono::minutes(2));
        if (r.exitCode != 0) return fail(r);
        // Set only after the tool succeeded, so Charset keeps describing what the file really
        // declares.
        Charset = w.declaration;
        return true;
    }
    // The file's set cannot hold the value: the file becomes UTF-8 as a whole (every text
    // converted), the former file staying beside it as ".bak", and then takes the value.
    std::error_code ec;
    // The converted copy lies in the same folder, so the rename below replaces the file without
    // copying across drives. Until then FileName is untouched.
    const std::string tmp = FileName + ".utf8";
    if (const int error = platform::CopyWhole(FileName, FileName + ".bak")) return failWith(platform::CauseText(error));
    platform::ProcessResult r = platform::runProcess({DcmconvProgram, "+U8", FileName, tmp}, std::chrono::minutes(2));
    if (r.exitCode != 0) {
        // A failed conversion leaves only the original: both the partial result and the backup
        // made for it go away.
        fs::remove(tmp, ec);
        fs::remove(FileName + ".bak", ec);
        return failWith(Filled(MessageLine(5), Charset));
    }
    fs::rename(tmp, FileName, ec);
    if (ec) return failWith(ec.message());
    // ISO_IR 192 is the DICOM name for UTF-8. It is set before the value is written because the
    // file on disk is already converted, whatever the next run gives.
    Charset = "ISO_IR 192";
    // With "-nb" dcmodify makes no backup of its own, which would otherwise replace the ".bak" of
    // the unconverted file with the converted one. The typed text is UTF-8 already and goes in
    // without encoding.
    r = platform::runProcess({DcmodifyProgram, "-nb", "-i", tag + "=" + typed, FileName}, std::chrono::minutes(2));
    return r.exitCode == 0 || fail(r);
}

}  // namespace varkon::viewer
