/*
 * Runs the import dialog, which gathers pictures and DICOM files in a strip of thumbnails and
 * turns them into DICOM objects. Files from the file dialog and the watched folder go through
 * AddImage, which checks, converts and previews one file and then lists it. A thumbnail's place is
 * in its object name, while its Tag points into ImportViewStates and travels with the picture on
 * reordering. The import button walks the places in order, builds the objects and hands them to
 * the store server or the local import. Showing the form empties the work folders and the list.
 */
#include "exchange/import/import_form.h"
#include "exchange/import/picture_whole.h"
#include "controls/widgets/flowlayout.h"
#include "core/netclient/node_wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QMenu>
#include <QDateEdit>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cerrno>
#include <cmath>
#include <filesystem>

#include "core/binding/dcm_base.h"
#include "core/helpers/mask_files.h"
#include "core/helpers/qt/bitmaps.h"
#include "core/netjobs/net_job.h"
#include "platform/write_road.h"
#include "exchange/import/import_dialogs.h"
#include "exchange/import/scanner_dialogs.h"
#include "exchange/import/tiff_bitmap.h"
#include "imageio/object_texts.h"
#include "platform/numtext.h"
#include "platform/private_files.h"
#include "platform/text1252.h"
#include "platform/text_lines.h"

namespace varkon::exchange {

namespace fs = std::filesystem;

namespace {

// Names and fields are kept as Windows-1252 text inside the form and as Unicode in Qt; q and s8
// convert at that border, so a file name that goes out by one must come back by the other.
QString q(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }
std::string s8(const QString& s) { return platform::utf8ToCp1252(s.toStdString()); }

// Upper case lets one comparison serve "scan.tif", "scan.Tif" and "scan.TIF", which give ".TIF"; a
// name without an ending gives an empty text.
std::string upperExt(const std::string& file) {
    return platform::asciiUpper(fs::path(file).extension().string());
}

// The picture files the form turns into objects (DICOM files are added as they are).
bool isPictureExt(const std::string& upper) {
    return upper == ".BMP" || upper == ".JPG" || upper == ".JPEG" || upper == ".TIF" || upper == ".TIFF" ||
           upper == ".PNG";
}

// A local date text of the worklist ("dd.MM.yyyy", or YYYYMMDD as the file holds it).
QDate parseLocalDate(const std::string& text) {
    // The dotted form is tried first, then the stored one: "03.02.1960" and "19600203" both give 3
    // February 1960. Text in neither form gives an invalid date, which callers must test for.
    QDate d = QDate::fromString(q(text), QStringLiteral("dd.MM.yyyy"));
    if (!d.isValid()) d = QDate::fromString(q(text), QStringLiteral("yyyyMMdd"));
    return d;
}

// The pictures of the mirror and rotate buttons (24 x 24, dark lines on a clear ground): a
// triangle and its mirror image across a dashed axis, or a three-quarter turn with its arrow head.
QImage EditGlyph(const std::string& button) {
    QImage img(24, 24, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    const QColor ink(20, 40, 110);
    g.setPen(QPen(ink, 1.6));
    auto mirror = [&](bool acrossRows) {
        // Drawn for a left-right mirror; turned by 90 degrees for the top-bottom one.
        if (acrossRows) {
            // The shifts put the turn at the centre (12, 12); a plain rotate would swing the
            // drawing round the corner (0, 0) and out of the image.
            g.translate(12, 12);
            g.rotate(90);
            g.translate(-12, -12);
        }
        g.setBrush(ink);
        g.drawPolygon(QPolygonF({QPointF(10, 5), QPointF(10, 19), QPointF(3, 19)}));
        g.setBrush(Qt::NoBrush);
        g.drawPolygon(QPolygonF({QPointF(14, 5), QPointF(14, 19), QPointF(21, 19)}));
        g.setPen(QPen(ink, 1.2, Qt::DashLine));
        g.drawLine(QPointF(12, 1), QPointF(12, 23));
    };
    auto turn = [&](bool clockwise) {
        // Three quarters of a ring ending at the top, where the head points the way of the turn.
        const QRectF ring(4, 4, 16, 16);
        // Angles count in sixteenths of a degree from three o'clock, positive anticlockwise. The
        // clockwise arc starts there and runs 270 degrees through six and nine o'clock to the top;
        // the other starts at nine o'clock (180) and reaches the top through six and three.
        if (clockwise)
            g.drawArc(ring, 0, -270 * 16);
        else
            g.drawArc(ring, 180 * 16, 270 * 16);
        g.setBrush(ink);
        if (clockwise)
            g.drawPolygon(QPolygonF({QPointF(12, 0.5), QPointF(17, 4), QPointF(12, 7.5)}));
        else
            g.drawPolygon(QPolygonF({QPointF(12, 0.5), QPointF(7, 4), QPointF(12, 7.5)}));
    };
    // The button's object name picks the drawing; a name outside these four gives a clear image.
    if (button == "MirrorHorBtn") mirror(true);
    else if (button == "MirrorVertBtn") mirror(false);
    else if (button == "RotateRight") turn(true);
    else if (button == "RotateLeftBtn") turn(false);
    g.end();
    return img;
}

}  // namespace

// ---- thumbnails ------------------------------------------------------------------------------

TImportThumb::TImportThumb(TImport2DcmForm& form, int position, QWidget* parent) : QLabel(parent), form_(form) {
    // The name "Thumb" plus the place is the key by which Thumb() and the drop handlers find the
    // widget, and Position() reads the number back out of it.
    setObjectName(QStringLiteral("Thumb%1").arg(position));
    setAcceptDrops(true);
    setAlignment(Qt::AlignCenter);
    setFrameShape(QFrame::NoFrame);
}

void TImportThumb::setPicture(const QImage& picture) {
    // The picture is kept as given besides the fitted pixmap, since reordering and deleting hand
    // it on to other thumbnails.
    Picture = picture;
    // Stretched with its proportions kept inside the 90 x 90 client area.
    setPixmap(QPixmap::fromImage(picture.scaled(90, 90, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

int TImportThumb::Position() const {
    // Skips the five letters of "Thumb": "Thumb12" gives 12, and a name without a number gives 0.
    return static_cast<int>(platform::parseInt(objectName().mid(5).toStdString()).value_or(0));
}

void TImportThumb::mousePressEvent(QMouseEvent* e) {
    press_ = e->position().toPoint();
    QLabel::mousePressEvent(e);
}

void TImportThumb::mouseMoveEvent(QMouseEvent* e) {
    // Below the system's drag distance the movement still counts as a click, so a double click
    // with a slightly moving hand does not become a drag.
    if (!(e->buttons() & Qt::LeftButton) ||
        (e->position().toPoint() - press_).manhattanLength() < QApplication::startDragDistance())
        return;
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    // The drag carries just the object name, not the picture. The receivers look the name up among
    // the direct children of ThumbHost, so a name not found there is ignored.
    mime->setData(kThumbMime, objectName().toLatin1());
    drag->setMimeData(mime);
    drag->setPixmap(pixmap().scaled(48, 48, Qt::KeepAspectRatio));
    // exec returns only after the drop was handled, so a receiver's changes to the strip happen
    // while this handler of the source still runs.
    drag->exec(Qt::MoveAction);
}

void TImportThumb::mouseDoubleClickEvent(QMouseEvent*) { form_.ClickThumbnail(this); }

void TImportThumb::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasFormat(kThumbMime)) e->acceptProposedAction();
}

void TImportThumb::dropEvent(QDropEvent* e) {
    const QString name = QString::fromLatin1(e->mimeData()->data(kThumbMime));
    if (auto* source = form_.ThumbHost->findChild<TImportThumb*>(name, Qt::FindDirectChildrenOnly)) {
        e->acceptProposedAction();
        form_.ThumbDragDrop(source, this);
    }
}

namespace {

// The waste bin: takes dropped thumbnails, a double click clears the strip.
class TWasteBin : public QLabel {
public:
    TWasteBin(TImport2DcmForm& form, QWidget* parent) : QLabel(parent), form_(form) { setAcceptDrops(true); }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (e->mimeData()->hasFormat(kThumbMime)) e->acceptProposedAction();
    }
    void dropEvent(QDropEvent* e) override {
        const QString name = QString::fromLatin1(e->mimeData()->data(kThumbMime));
        if (auto* source = form_.ThumbHost->findChild<TImportThumb*>(name, Qt::FindDirectChildrenOnly)) {
            e->acceptProposedAction();
            form_.DeleteThumb(source);
        }
    }
    void mouseDoubleClickEvent(QMouseEvent*) override { form_.ClearThumbnails(); }

private:
    TImport2DcmForm& form_;
};

// The ground of the strip: a double click that reaches it empties the list without a question.
class TStripPanel : public QWidget {
public:
    TStripPanel(TImport2DcmForm& form, QWidget* parent) : QWidget(parent), form_(form) {}

protected:
    void mouseDoubleClickEvent(QMouseEvent*) override { form_.ClearThumbnails(); }

private:
    TImport2DcmForm& form_;
};

}  // namespace

// ---- the form ------------------------------------------------------------------------------

TImport2DcmForm::TImport2DcmForm(TImportEnvironment env, QWidget* parent) : QDialog(parent), Env(std::move(env)) {
    // The building order matters: the tool buttons go into a layout and the marker boxes into a
    // grid that have to exist first, and the hidden message lists must be filled before a message
    // can be looked up. Object names are more than labels, as EditGlyph and the thumbnail lookup
    // go by them.
    setObjectName("Import2DcmForm");
    setWindowTitle("Dicom Bilder erzeugen");
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    auto* top = new QVBoxLayout(this);
    auto* upper = new QHBoxLayout;
    top->addLayout(upper, 1);

    GroupBox2 = new QGroupBox("DICOM", this);
    GroupBox2->setObjectName("GroupBox2");
    auto* f = new QFormLayout(GroupBox2);
    auto edit = [&](QLineEdit*& e, const char* name, const char* caption) {
        e = new QLineEdit(GroupBox2);
        e->setObjectName(name);
        f->addRow(caption, e);
    };
    auto date = [&](QDateEdit*& d, const char* name, const char* caption) {
        d = new QDateEdit(GroupBox2);
        d->setObjectName(name);
        d->setDisplayFormat("dd.MM.yyyy");
        d->setCalendarPopup(true);
        f->addRow(caption, d);
    };
    auto combo = [&](QComboBox*& c, const char* name, const char* caption, const QStringList& items) {
        c = new QComboBox(GroupBox2);
        c->setObjectName(name);
        c->setEditable(true);
        c->addItems(items);
        f->addRow(caption, c);
    };
    auto listBox = [&](QComboBox*& c, QToolButton*& plus, QToolButton*& minus, const char* name, const char* plusName,
                       const char* minusName, const char* caption) {
        auto* row = new QHBoxLayout;
        c = new QComboBox(GroupBox2);
        c->setObjectName(name);
        c->setEditable(true);
        // Pressing Enter in the box must not add an entry; new names come in through the plus
        // button, which skips empty text and names already listed.
        c->setInsertPolicy(QComboBox::NoInsert);
        plus = new QToolButton(GroupBox2);
        plus->setObjectName(plusName);
        plus->setText("+");
        minus = new QToolButton(GroupBox2);
        minus->setObjectName(minusName);
        minus->setText("-");
        row->addWidget(c, 1);
        row->addWidget(plus);
        row->addWidget(minus);
        auto* label = new QLabel(caption, GroupBox2);
        label->setObjectName(QStringLiteral("lb") + name);
        f->addRow(label, row);
        QComboBox* box = c;
        connect(plus, &QToolButton::clicked, this, [box] {
            const QString t = box->currentText();
            if (!t.isEmpty() && box->findText(t, Qt::MatchExactly) < 0) box->addItem(t);
        });
        connect(minus, &QToolButton::clicked, this, [box] {
            if (box->currentIndex() >= 0) box->removeItem(box->currentIndex());
        });
    };
    edit(NameEdit, "NameEdit", "Name");
    edit(PatIDEdit, "PatIDEdit", "Patienten ID");
    combo(ComboBox2, "ComboBox2", "Geschlecht", {"O", "M", "F"});
    date(DateTimePicker1, "DateTimePicker1", "Geburtsdatum");
    edit(AccessionEdit, "AccessionEdit", "Aufnahmenummer");
    date(DateTimePicker2, "DateTimePicker2", "Studien Datum");
    DateTimePicker2->setDate(QDate::currentDate());
    edit(RefPhysEdit, "RefPhysEdit", "Überweiser");
    combo(ComboBox1, "ComboBox1", "Modalität", {"CT", "MR", "CR", "DR", "US", "OT", "WS", "SC"});
    ComboBox1->setCurrentText("SC");
    edit(Edit1, "Edit1", "Beschreibung");
    listBox(PerfPhysBox, PlusBtn1, MinusBtn1, "PerfPhysBox", "PlusBtn1", "MinusBtn1", "Arzt");
    listBox(PerfRadBox, PlusBtn2, MinusBtn2, "PerfRadBox", "PlusBtn2", "MinusBtn2", "MTRA");
    listBox(InstNameBox, PlusBtn3, MinusBtn3, "InstNameBox", "PlusBtn3", "MinusBtn3", "Institution");
    RadioButton1 = new QRadioButton("verschiedenen Studien", GroupBox2);
    RadioButton1->setObjectName("RadioButton1");
    RadioButton2 = new QRadioButton("einer Studie aber unterschiedlichen Serien", GroupBox2);
    RadioButton2->setObjectName("RadioButton2");
    RadioButton3 = new QRadioButton("einer Serie", GroupBox2);
    RadioButton3->setObjectName("RadioButton3");
    // Ticked before the handlers are connected, so ImageSplitMode keeps the value it has; FormShow
    // later sets the buttons from it.
    RadioButton3->setChecked(true);
    f->addRow(RadioButton1);
    f->addRow(RadioButton2);
    f->addRow(RadioButton3);
    // toggled fires for the button going off as well as for the one coming on; only the latter may
    // set the mode.
    connect(RadioButton1, &QRadioButton::toggled, this, [this](bool on) { if (on) ImageSplitMode = kSplitStudies; });
    connect(RadioButton2, &QRadioButton::toggled, this, [this](bool on) { if (on) ImageSplitMode = kSplitSeries; });
    connect(RadioButton3, &QRadioButton::toggled, this, [this](bool on) { if (on) ImageSplitMode = kSplitOneSeries; });
    upper->addWidget(GroupBox2);

    auto* right = new QVBoxLayout;
    pnToolBar = new QWidget(this);
    pnToolBar->setObjectName("pnToolBar");
    auto* tb = new QHBoxLayout(pnToolBar);
    ToolBarGroupBox = new QGroupBox(pnToolBar);
    ToolBarGroupBox->setObjectName("ToolBarGroupBox");
    // The tools continue on a second line where the screen is narrow or the captions long.
    auto* tbl = new controls::TFlowLayout(ToolBarGroupBox);
    auto tool = [&](QToolButton*& b, const char* name, const char* text, const char* hint) {
        b = new QToolButton(ToolBarGroupBox);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(hint);
        tbl->addWidget(b);
    };
    tool(LoadFromFileBtn, "LoadFromFileBtn", "Datei", "Open File");
    tool(TwainBtn, "TwainBtn", "Scanner", "TWAIN Source");
    tool(CaptureBtn, "CaptureBtn", "Capture", "Olvet-Capture Module");
    tool(WlBtn, "WlBtn", "Worklist", "DICOM Worklist");
    BitBtn1 = new QPushButton("Clear", ToolBarGroupBox);
    BitBtn1->setObjectName("BitBtn1");
    tbl->addWidget(BitBtn1);
    tb->addWidget(ToolBarGroupBox);
    right->addWidget(pnToolBar);
    PreviewImage = new view::TdView(this);
    PreviewImage->setObjectName("PreviewImage");
    PreviewImage->setMinimumSize(320, 240);
    PreviewImage->setAcceptDrops(true);
    // Both the view and the picture widget inside it are watched, since a drop arrives at
    // whichever of the two lies under the mouse.
    PreviewImage->installEventFilter(this);
    if (PreviewImage->Image) {
        PreviewImage->Image->setAcceptDrops(true);
        PreviewImage->Image->installEventFilter(this);
    }
    // The orientation marker boxes sit on the side of the picture they stand for.
    auto* around = new QGridLayout;
    around->addWidget(PreviewImage, 1, 1);
    around->setRowStretch(1, 1);
    around->setColumnStretch(1, 1);
    right->addLayout(around, 1);
    upper->addLayout(right, 1);

    Panel2 = new TStripPanel(*this, this);
    Panel2->setObjectName("Panel2");
    auto* strip = new QHBoxLayout(Panel2);
    ScrollBox1 = new QScrollArea(Panel2);
    ScrollBox1->setObjectName("ScrollBox1");
    ScrollBox1->setFixedHeight(112);
    ThumbHost = new QWidget;
    ThumbHost->setObjectName("ThumbHost");
    // No layout manages the thumbnails: placeThumb sets their places and widens this widget by 100
    // pixels for each one, which gives the scroll area its range.
    ThumbHost->setFixedSize(1, 90);
    ScrollBox1->setWidget(ThumbHost);
    strip->addWidget(ScrollBox1, 1);
    DeleteImage = new TWasteBin(*this, Panel2);
    DeleteImage->setObjectName("DeleteImage");
    {
        const QPixmap bin = style()->standardPixmap(QStyle::SP_TrashIcon);
        if (bin.isNull()) DeleteImage->setText("Papierkorb");
        else DeleteImage->setPixmap(bin.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    DeleteImage->setFrameShape(QFrame::StyledPanel);
    DeleteImage->setFixedSize(64, 64);
    DeleteImage->setAlignment(Qt::AlignCenter);
    DeleteImage->setToolTip("Papierkorb");
    strip->addWidget(DeleteImage);
    Imp2DCMBtn = new QPushButton("Import", Panel2);
    Imp2DCMBtn->setObjectName("Imp2DCMBtn");
    Imp2DCMBtn->setToolTip("Import in local database");
    BitBtn13 = new QPushButton("Import", Panel2);
    BitBtn13->setObjectName("BitBtn13");
    // A disabled twin that holds the place of the import button while nothing is listed. Adding a
    // picture shows Imp2DCMBtn and hides this one; emptying the list does the reverse.
    BitBtn13->setEnabled(false);
    strip->addWidget(Imp2DCMBtn);
    strip->addWidget(BitBtn13);
    Imp2DCMBtn->hide();
    top->addWidget(Panel2);

    auto editTool = [&](QToolButton*& b, const char* name, const char* text, const char* hint) {
        b = new QToolButton(ToolBarGroupBox);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(hint);
        tbl->addWidget(b);
    };
    editTool(MirrorHorBtn, "MirrorHorBtn", "", "Mirror horizontally");
    editTool(MirrorVertBtn, "MirrorVertBtn", "", "Mirror vertically");
    editTool(RotateRight, "RotateRight", "", "Rotate clockwise");
    editTool(RotateLeftBtn, "RotateLeftBtn", "", "Rotate anticlockwise");
    for (QToolButton* b : {MirrorHorBtn, MirrorVertBtn, RotateRight, RotateLeftBtn}) {
        b->setIcon(QIcon(QPixmap::fromImage(EditGlyph(b->objectName().toStdString()))));
        b->setIconSize(QSize(24, 24));
    }
    editTool(FilterBtn, "FilterBtn", "Filter", "Set Filter");
    editTool(MarkerBtn, "MarkerBtn", "Marker", "Orientation marker");
    FilterPopup = new QMenu(this);
    FilterPopup->setObjectName("FilterPopup");
    const char* filterNames[6][2] = {{"Sharpen1", "Sharpen"},  {"EdgeEnhance1", "Edge Enhance"}, {"Soften1", "Soften"},
                                     {"Softenless1", "Soften (less)"}, {"Blur1", "Blur"}, {"Laplacian1", "Laplace"}};
    for (int i = 0; i < 6; ++i) {
        QAction* a = FilterPopup->addAction(filterNames[i][1]);
        a->setObjectName(filterNames[i][0]);
        // The index is the filter number FilterPreview switches on, so a new order of the names
        // above needs the same order of its cases.
        connect(a, &QAction::triggered, this, [this, i] { FilterPreview(i); });
    }
    QAction* back = FilterPopup->addAction("Set back to origin");
    back->setObjectName("Setbacktoorigin1");
    connect(back, &QAction::triggered, this, [this] { Setbacktoorigin1Click(); });
    connect(MirrorHorBtn, &QToolButton::clicked, this, [this] { EditPreview(0); });
    connect(MirrorVertBtn, &QToolButton::clicked, this, [this] { EditPreview(1); });
    connect(RotateRight, &QToolButton::clicked, this, [this] { EditPreview(2); });
    connect(RotateLeftBtn, &QToolButton::clicked, this, [this] { EditPreview(3); });
    connect(FilterBtn, &QToolButton::clicked, this, [this] {
        if (PreviewImage->ImageLoaded()) FilterPopup->popup(QCursor::pos());
    });
    connect(MarkerBtn, &QToolButton::clicked, this, [this] { MarkerButtonClick(); });
    auto marker = [&](QCheckBox*& b, const char* name, const char* text, bool on, int row, int col) {
        b = new QCheckBox(text, this);
        b->setObjectName(name);
        b->setChecked(on);
        b->setEnabled(false);
        around->addWidget(b, row, col, Qt::AlignCenter);
    };
    marker(LBox, "LBox", "L", true, 1, 2);   // right of the picture
    marker(RBox, "RBox", "L", false, 1, 0);  // left of it
    marker(HBox, "HBox", "H", true, 0, 1);   // above it
    marker(FBox, "FBox", "H", false, 2, 1);  // below it
    // Each pair excludes itself: ticking one unticks the other, unticking one ticks the other.
    auto pair = [this](QCheckBox* a, QCheckBox* b) {
        // clicked comes from the person's own action; setChecked does not emit it, so the two
        // handlers cannot set each other off in turn.
        connect(a, &QCheckBox::clicked, this, [a, b] { b->setChecked(!a->isChecked()); });
        connect(b, &QCheckBox::clicked, this, [a, b] { a->setChecked(!b->isChecked()); });
    };
    pair(LBox, RBox);
    pair(HBox, FBox);

    Messages = new QPlainTextEdit(this);
    Messages->setObjectName("Messages");
    // Texts are fetched by line number, counted from 0: 0 for a run that added nothing, 2 and 5
    // for files that cannot be written. A line inserted in the middle would shift the numbers
    // after it, and the file type names at the end are fetched in the same way.
    Messages->setPlainText("No DICOM image was created; nothing was added to the local database.\n"
                           "No TWAIN interface available.\n"
                           "Unable to save %s\n"
                           "%s: No scanner library\n"
                           "%s: %s\n"
                           "%s cannot be written: %s\n"
                           "Supported\nJPEG-Image\nBMP-Image\nTIFF-Image\nPNG-Image\nAll Files");
    Messages->hide();
    FileNotices = new QPlainTextEdit(this);
    FileNotices->setObjectName("FileNotices");
    // Also fetched by line number: 0, 1 and 5 for files that do not open or read, 2 for part of a
    // picture, 3 for the wrong kind, 4 for too large, 6 for no pixels, 7 for a file that does not
    // hold what its ending says.
    FileNotices->setPlainText("Unable to open file '%s'\n"
                              "Unable to read image '%s'\n"
                              "Unable to read image '%s': only part of the picture could be read (the file is damaged or "
                              "cut off).\n"
                              "Unable to read image '%s': it is not a kind of picture the import reads (%s).\n"
                              "Unable to read image '%s': the picture is too large to import (%s pixels).\n"
                              "Unable to open file '%s': %s\n"
                              "Unable to read image '%s': the picture has no pixels (%s).\n"
                              "Unable to read image '%s': the file holds no %s picture.");
    FileNotices->hide();
    ImportProblems = new QPlainTextEdit(this);
    ImportProblems->setObjectName("ImportProblems");
    // The order follows the ImportFault values from InputTooSmall on; ProblemText subtracts that
    // first value to get the line.
    ImportProblems->setPlainText("The input file is too small. Unable to convert data.\n"
                                 "'%s' holds no image (a report) and cannot be imported as a picture.\n"
                                 "'%s' holds no image (no pixel data) and cannot be imported as a picture.\n"
                                 "'%s' holds no image and cannot be imported as a picture.\n"
                                 "The palette of this colour image cannot be read.\n"
                                 "Only 8-bit YBR colour images can be imported.\n"
                                 "The scanner's picture %s is not a grey image: no object was made.\n"
                                 "The scanner's picture %s cannot be read: no object was made.");
    ImportProblems->hide();
    ScanFolder = new QTimer(this);
    ScanFolder->setObjectName("ScanFolder");
    // The interval is also the time a file must stay unchanged before ScanFolderTimer takes it.
    // The timer is started by FormShow, when a folder is set.
    ScanFolder->setInterval(2000);
    connect(ScanFolder, &QTimer::timeout, this, [this] { ScanFolderTimer(); });
    connect(LoadFromFileBtn, &QToolButton::clicked, this, [this] { Button2Click(); });
    connect(WlBtn, &QToolButton::clicked, this, [this] { WlBtnClick(); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(Imp2DCMBtn, &QPushButton::clicked, this, [this] { Button3Click(); });

    PreviewImage->OnMouseEnter = [this](QObject*) { PreviewImage->setDCMtool(7); };
    PreviewImage->onMouseUp = [this](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        // After the mouse is released, the view's state, window centre and width included, is kept
        // for the picture shown, under the number in the view's "Tag" property. Number 0 stands
        // for an empty preview and stores nothing.
        const int tag = PreviewImage->property("Tag").toInt();
        if (tag > 0 && tag < int(ImportViewStates.size())) ImportViewStates[tag] = PreviewImage->ImageProperties();
    };
    buildSourceButtons();
    ProgressForm = new TProgressForm(this);
    ImportInfoDialog = new TImportInfoDialog(this);
    resize(960, 680);
}

TImport2DcmForm::~TImport2DcmForm() = default;

void TImport2DcmForm::log(const std::string& source, const std::string& text) const {
    if (Env.LogMessage) Env.LogMessage(source, text);
}

void TImport2DcmForm::inform(const std::string& text) const {
    if (Env.ShowInformation) Env.ShowInformation(text);
}

std::string TImport2DcmForm::Message(int line, const std::string& file) const { return MessageLine(Messages, line, file); }

std::string TImport2DcmForm::ProblemText(const ImportProblem& problem) const {
    if (!problem) return {};
    return MessageLine(ImportProblems, int(problem.Fault) - int(ImportFault::InputTooSmall), problem.Path);
}

void TImport2DcmForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Spontaneous show events come from the window system, on restoring a minimised window for
    // example. FormShow must not run then, for it would throw the listed pictures away.
    if (!e->spontaneous()) FormShow();
}

void TImport2DcmForm::FormShow() {
    // A caller that sets Tag before the showing keeps the value in Run.LastImportStudyUID and gets
    // a series count of 90; otherwise the count starts at 0 and the UID is cleared. FormClose puts
    // Tag back to 0, so the setting holds for one showing.
    if (Tag != 0) {
        Run.SeriesCounter = 90;
    } else {
        Run.SeriesCounter = 0;
        Run.LastImportStudyUID.clear();
    }
    GroupBox2->setEnabled(true);
    // The view is unloaded before the folders below are emptied, so it no longer shows a file that
    // is about to go.
    ClearThumbnails();
    ImportViewStates.clear();
    for (const std::string& folder : {SpoolerFolder(), ConverterFolder()}) {
        std::error_code ec;
        // The folder texts end with a separator, as names are appended to them directly, so
        // parent_path gives the folder itself: "/work/spool/" becomes "/work/spool".
        varkon::platform::createPrivateFolders(fs::path(folder).parent_path(), ec);
        browser::DeleteMatchingFiles(folder, "*");
    }
    Previews.Remove();
    watched_.clear();
    // With the refusals forgotten, a picture the folder watch turned down in an earlier showing is
    // tried again.
    refused_.clear();
    convertedPictures_.clear();
    if (!Env.ImageFolder2Scan.empty()) ScanFolder->start();
    loadListFile(PerfPhysBox, "PerfPhys.cfg");
    loadListFile(PerfRadBox, "PerfRad.cfg");
    loadListFile(InstNameBox, "Institutions.cfg");
    switch (ImageSplitMode) {
    case kSplitStudies: RadioButton1->setChecked(true); break;
    case kSplitSeries: RadioButton2->setChecked(true); break;
    default: RadioButton3->setChecked(true); break;
    }
    PreviewImage->setDCMtool(7);
}

void TImport2DcmForm::done(int r) {
    // An exception while clearing up must not keep the dialog open, so it is swallowed. AfterClose
    // comes last, when QDialog has hidden the form and set its result.
    try {
        FormClose();
    } catch (...) {
    }
    QDialog::done(r);
    if (Env.AfterClose) Env.AfterClose();
}

void TImport2DcmForm::FormClose() {
    // Stopped first: a later tick would add a picture to the list that is being emptied.
    ScanFolder->stop();
    if (Env.StoreCRScanner) Env.StoreCRScanner(OrexTag);
    ClearThumbnails();
    Run.LastImportStudyUID.clear();
    Run.ImportStudyUID.clear();
    for (QLineEdit* e : {NameEdit, PatIDEdit, AccessionEdit, RefPhysEdit, Edit1}) e->clear();
    Tag = 0;
    browser::DeleteMatchingFiles(ConverterFolder(), "*.jpg");
    browser::DeleteMatchingFiles(ConverterFolder(), "*.dcm");
    // The previews held in RAM are freed with the form's list.
    Previews.Remove();
    convertedPictures_.clear();
    saveListFile(PerfPhysBox, "PerfPhys.cfg");
    saveListFile(PerfRadBox, "PerfRad.cfg");
    saveListFile(InstNameBox, "Institutions.cfg");
}

void TImport2DcmForm::loadListFile(QComboBox* box, const char* file) {
    std::vector<std::string> lines;
    // The file holds an entry per line and the selected index in the last line: the lines "A", "B"
    // and "1" fill two entries and select "B". An unreadable file leaves the box as it is; an
    // index outside the entries selects nothing.
    if (!platform::readTextLines(Env.ProgramFolder + file, lines)) return;
    box->clear();
    if (lines.empty()) return;
    for (size_t i = 0; i + 1 < lines.size(); ++i) box->addItem(q(lines[i]));
    const int64_t index = platform::parseInt(platform::trimBlanks(lines.back())).value_or(-1);
    box->setCurrentIndex(index >= 0 && index < box->count() ? int(index) : -1);
}

void TImport2DcmForm::saveListFile(QComboBox* box, const char* file) {
    if (box->count() < 1) return;
    std::vector<std::string> lines;
    for (int i = 0; i < box->count(); ++i) lines.push_back(s8(box->itemText(i)));
    // The index goes into the last line, where loadListFile looks for it; -1 means that no entry
    // is selected.
    lines.push_back(std::to_string(box->currentIndex()));
    platform::writeTextLines(Env.ProgramFolder + file, lines);
}

void TImport2DcmForm::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    if (PreviewImage && PreviewImage->ImageLoaded()) {
        PreviewImage->setDCMbestFitZoom(true);
        PreviewImage->CenterImage();
    }
}

// ---- adding ----------------------------------------------------------------------------------

QImage TImport2DcmForm::LoadTiffBitmap(const std::string& FileName, int* pages) const {
    QImage img;
    TiffRefusal why = TiffRefusal::None;
    std::string detail;
    // Reads the first page (index 0); pages, when given, receives the number of pages, by which
    // AddImage fetches the others. A refusal becomes an exception with its text for the person.
    if (!ReadTiffRgba(FileName, img, why, detail, 0, pages)) throw ImportError(TiffRefusalText(why, FileName, detail));
    return img;
}

std::string TImport2DcmForm::TiffRefusalText(TiffRefusal why, const std::string& FileName,
                                             const std::string& detail) const {
    const int line = why == TiffRefusal::Open       ? 0
                     : why == TiffRefusal::Part     ? 2
                     : why == TiffRefusal::NotAKind ? 3
                     : why == TiffRefusal::TooLarge ? 4
                                                    : 1;
    std::string text = MessageLine(FileNotices, line, FileName);
    // The second "%s" of a cause's line is what the cause names (the reader's reason, the size).
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, detail);
    return text;
}

std::string TImport2DcmForm::spoolCopy(const std::string& file, int n) {
    // Pictures are worked on as copies in the spool folder: the ".bak" beside them and every
    // edit stay out of the user's folders.
    const fs::path src(file);
    std::error_code ec;
    if (fs::equivalent(src.parent_path(), fs::path(SpoolerFolder()), ec) ||
        fs::equivalent(src.parent_path(), fs::path(ConverterFolder()), ec))
        return file;
    std::string target = SpoolerFolder() + src.filename().string();
    // Two files of the same name from different folders must not overwrite each other: if "a.dcm"
    // is there already, the copy for picture 3 is named "3_a.dcm".
    if (fs::exists(target, ec)) target = SpoolerFolder() + std::to_string(n) + "_" + src.filename().string();
    // The copy is its owner's alone, whatever the source's mode.
    if (!platform::copyPrivate(src, target, ec)) throw ImportError(MessageLine(FileNotices, 0, file));
    return target;
}

std::string TImport2DcmForm::notOpened(const std::string& FileName, int error) const {
    return MessageLine(FileNotices, 5, std::vector<std::string>{FileName, platform::utf8ToCp1252(platform::CauseText(error))});
}

// The kind by the name's ending, as the person chose the file.
std::string TImport2DcmForm::noPictureOfItsKind(const std::string& FileName, const std::string& ext) const {
    // ".JPG" and ".JPEG" both read as "JPEG"; other endings lose their dot, so ".PNG" gives "PNG".
    const std::string kind = ext == ".JPG" || ext == ".JPEG" ? "JPEG" : ext.empty() ? "" : ext.substr(1);
    return MessageLine(FileNotices, 7, std::vector<std::string>{FileName, kind});
}

// Takes one file into the list. True means it is listed, false that the converter made no preview
// object; the refusals below are thrown as ImportError with a text meant for the person. The count
// is raised only after the view has loaded the result, so a refused file leaves no gap in the
// places.
bool TImport2DcmForm::AddImage(const std::string& FileName) {
    const int n = ImportImageCount + 1;
    std::string file = FileName;
    std::error_code ec;
    // The cause is the system's own error if there was one; otherwise something that exists but is
    // no plain file is reported as a directory (EISDIR) and a missing one as ENOENT.
    if (!fs::is_regular_file(file, ec)) throw ImportError(notOpened(FileName, ec ? ec.value() : fs::exists(file, ec) ? EISDIR : ENOENT));
    std::string ext = upperExt(file);
    int tiffPages = 1;
    // A GIF picture (a still one or an animation of several) is no kind the import converts: the
    // person learns which kind it is rather than that it could not be read.
    if (const std::string kind = GifKind(file); !kind.empty()) {
        std::string text = MessageLine(FileNotices, 3, FileName);
        if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, kind);
        throw ImportError(text);
    }
    // A picture its decoder could not read whole is refused: its missing part would be imported
    // as flat grey under the success message.
    if (ext == ".PNG" || ext == ".JPG" || ext == ".JPEG" || ext == ".BMP") {
        PictureFacts facts;
        switch (ext == ".BMP" ? BitmapWhole(file, &facts) : ReadPictureWhole(file, ext != ".PNG", &facts)) {
        case PictureRead::NotOpened: throw ImportError(notOpened(FileName, facts.openError));
        case PictureRead::NoPixels:
            throw ImportError(MessageLine(FileNotices, 6,
                                          std::vector<std::string>{FileName, std::to_string(facts.width) + " x " +
                                                                                 std::to_string(facts.height)}));
        case PictureRead::Nothing: throw ImportError(noPictureOfItsKind(FileName, ext));
        case PictureRead::Part:
            throw ImportError(MessageLine(FileNotices, 2, FileName));
        case PictureRead::Whole: break;
        }
    }
    if (ext == ".TIFF" || ext == ".TIF" || ext == ".PNG") {
        // Both go to the converter as a 24-bit bitmap in the spool folder.
        QImage bitmap;
        if (ext == ".PNG") {
            if (!bitmap.load(q(file), "PNG")) throw ImportError(MessageLine(FileNotices, 1, FileName));
        } else {
            bitmap = LoadTiffBitmap(file, &tiffPages);
        }
        if (bitmap.isNull()) throw ImportError(MessageLine(FileNotices, 1, FileName));
        bitmap = bitmap.convertToFormat(QImage::Format_RGB888);
        // From here on file and ext name the bitmap, so the picture takes the same way as a BMP
        // file. Messages about the source keep using FileName, the name the caller gave.
        file = SpoolerFolder() + fs::path(file).stem().string() + ".bmp";
        // Written whole or not at all: a full work folder must not leave an empty bitmap that
        // later shows as a black preview.
        if (const int error = core::SavePicture(bitmap, q(file).toStdString(), "BMP"))
            throw ImportError(MessageLine(Messages, 5, std::vector<std::string>{file, platform::utf8ToCp1252(platform::CauseText(error))}));
        ext = ".BMP";
    }
    if (ext == ".BMP" || ext == ".JPG" || ext == ".JPEG") {
        if (!pictures_) pictures_ = std::make_unique<core::TdcmImageClass>();
        std::string dcm;
        const uintmax_t bytes = fs::file_size(file, ec);
        // The size goes into the choice of the preview's folder; a size that cannot be read counts
        // as 0.
        const std::string folder = Previews.For(ec ? 0 : bytes, SpoolerFolder());
        switch (MakePreviewObject(*pictures_, file, ext != ".BMP", folder, n, dcm)) {
        case PreviewOutcome::Unreadable: throw ImportError(noPictureOfItsKind(FileName, ext));
        case PreviewOutcome::NotMade: return false;
        case PreviewOutcome::Made: break;
        }
        file = dcm;
        // Membership in convertedPictures_ marks an object made here from a picture. It later
        // allows a bitmap to be made for edits, tells CreateDCMFile what it works from, and lets
        // the run remove the object once the import has it.
        convertedPictures_.insert(file);
    } else if (ext != ".BMP") {
        // A report or another object without pixels is no picture to import.
        if (const ImportProblem why = DicomImageRefusal(file)) throw ImportError(ProblemText(why));
        // DICOM files and files of unknown ending come here. The copy is made after the refusal
        // test, so a report leaves nothing in the spool folder, and the name is taken out of the
        // set in case a converted picture had it before.
        file = spoolCopy(file, n);
        convertedPictures_.erase(file);
    }

    PreviewImage->setDCMfilename(q(file));
    // Whatever the checks above let through counts as readable only when the view has loaded it;
    // until this line the list is unchanged.
    if (!PreviewImage->ImageLoaded()) throw ImportError(MessageLine(FileNotices, 1, FileName));
    // The state at adding is copied only when an edit first changes the file; a copy of an
    // earlier picture of the same name must not pass for this one's.
    fs::remove(file + ".bak", ec);
    PreviewImage->setDCMbestFitZoom(true);

    QImage rendered = PreviewImage->Image ? PreviewImage->Image->Picture : QImage();
    ImportImageCount = n;
    PreviewImage->setProperty("Tag", n);
    auto* thumb = new TImportThumb(*this, n, ThumbHost);
    thumb->Tag = n;
    QImage small = rendered;
    // Height for a width of 90 with the proportions kept: 1200 x 800 gives 60. A picture without
    // width, or one so flat that the height rounds to 0, gets the black square below.
    const int h = rendered.width() > 0
                      ? static_cast<int>(platform::delphiRound(double(rendered.height()) / rendered.width() * 90))
                      : 0;
    if (small.isNull() || h <= 0 || !core::ResampleBitmap(small, 90, h)) {
        small = QImage(90, 90, QImage::Format_RGB32);
        small.fill(Qt::black);
    }
    thumb->setPicture(small);
    placeThumb(thumb);
    thumb->show();

    // Slot 0 stays unused because numbers start at 1; readers test for a number above 0 and below
    // the size. With n = 1 there are three slots and slot 1 is filled.
    ImportViewStates.resize(n + 2);
    ImportViewStates[n] = PreviewImage->ImageProperties();
    Imp2DCMBtn->show();
    BitBtn13->hide();
    // Every further page of a multi-page TIFF file is an image of its own, in page order; a page
    // that cannot be read ends the adding with its message (the pages before it stay listed).
    for (int page = 1; page < tiffPages; ++page) {
        QImage bitmap;
        std::string error;
        // The page index counts from 0 and the file name from 1, so index 1 of "scan.tif" becomes
        // "scan-page2.bmp".
        const std::string pageFile =
            SpoolerFolder() + fs::path(FileName).stem().string() + "-page" + std::to_string(page + 1) + ".bmp";
        TiffRefusal why = TiffRefusal::None;
        if (!ReadTiffRgba(FileName, bitmap, why, error, page)) throw ImportError(TiffRefusalText(why, FileName, error));
        if (const int error = core::SavePicture(bitmap.convertToFormat(QImage::Format_RGB888), q(pageFile).toStdString(), "BMP"))
            throw ImportError(MessageLine(Messages, 5, std::vector<std::string>{pageFile, platform::utf8ToCp1252(platform::CauseText(error))}));
        // The page comes back through AddImage as a BMP file, whose page count stays 1, so the
        // recursion goes one level deep.
        if (!AddImage(pageFile)) throw ImportError(MessageLine(FileNotices, 1, FileName));
    }
    return true;
}

void TImport2DcmForm::placeThumb(TImportThumb* t) {
    // Places are 100 pixels apart for thumbnails 90 wide: place 3 starts at 200. ImportImageCount
    // must already include the new picture, or the host would be too narrow to show it.
    t->setGeometry(100 * (t->Position() - 1), 0, 90, 90);
    ThumbHost->setFixedSize(std::max(1, 100 * ImportImageCount), 90);
}

void TImport2DcmForm::AddFiles(const std::vector<std::string>& names) {
    if (names.empty()) return;
    // The import button shows once an image is listed (AddImage), never for a file that failed.
    // Every file chosen is tried; one message names each that gave nothing or only part.
    std::string refused;
    // Catches per file, so one refused picture does not keep the others out.
    auto add = [&](const std::string& name) {
        try {
            AddImage(name);
        } catch (const std::exception& e) {
            log("ImportDialog", e.what());
            refused += (refused.empty() ? "" : "\n") + std::string(e.what());
        }
    };
    // The first name goes in last: a, b and c are listed as b, c and a, and a stays in the preview
    // when it can be added.
    for (size_t i = 1; i < names.size(); ++i) add(names[i]);
    add(names[0]);
    if (!refused.empty()) inform(refused);
}

void TImport2DcmForm::Button2Click() {
    // The file types' names from the language file, their patterns as the file system needs them.
    const std::pair<int, const char*> types[] = {
        {kSupportedType, "*.jpg *.jpeg *.bmp *.tiff *.tif *.png *.JPG *.JPEG *.BMP *.TIFF *.TIF *.PNG"},
        {kJpegType, "*.jpg *.jpeg *.JPG *.JPEG"},
        {kBitmapType, "*.bmp *.BMP"},
        {kTiffType, "*.tiff *.tif *.TIFF *.TIF"},
        {kPngType, "*.png *.PNG"},
        {kAllFilesType, "*"}};
    QStringList filters;
    for (const auto& [line, patterns] : types) filters << q(Message(line)) + " (" + patterns + ")";
    const QStringList files = QFileDialog::getOpenFileNames(this, QString(), QString(), filters.join(";;"));
    std::vector<std::string> names;
    for (const QString& f : files) names.push_back(s8(f));
    AddFiles(names);
}

TImportThumb* TImport2DcmForm::Thumb(int position) const {
    // Gives null when no thumbnail has that place, so a caller that is not sure of the place must
    // test the result.
    return ThumbHost->findChild<TImportThumb*>(QStringLiteral("Thumb%1").arg(position), Qt::FindDirectChildrenOnly);
}

void TImport2DcmForm::ClickThumbnail(TImportThumb* thumb) {
    // Shows the picture with the window centre and width last kept for it. Tag and not the place
    // is the index, since the strip may have been reordered; the view's own "Tag" is then set so
    // that later changes are kept under the same number.
    if (!thumb || thumb->Tag <= 0 || thumb->Tag >= int(ImportViewStates.size())) return;
    const view::TProperties& p = ImportViewStates[thumb->Tag];
    PreviewImage->setDCMfilename(p.FileName);
    PreviewImage->setDCMwinCenter(p.WindowCenter);
    PreviewImage->setDCMwinWidth(p.WindowWidth);
    PreviewImage->setProperty("Tag", thumb->Tag);
}

void TImport2DcmForm::ThumbDragDrop(TImportThumb* source, TImportThumb* target) {
    if (!source || !target || source == target) return;
    // The widgets stay where they are; pictures and tags move through them. With tags 1, 2, 3, 4,
    // dragging place 1 to place 3 gives 2, 3, 1, 4, and dragging place 4 to place 2 gives 1, 4, 2,
    // 3. The source's picture and tag are saved first because the shift overwrites them.
    const int b = source->Position(), c = target->Position();
    const QImage picture = source->Picture;
    const int tag = source->Tag;
    if (b < c) {
        for (int i = b; i < c; ++i) {
            TImportThumb *t = Thumb(i), *r = Thumb(i + 1);
            t->setPicture(r->Picture);
            t->Tag = r->Tag;
        }
    } else {
        for (int i = b; i > c; --i) {
            TImportThumb *t = Thumb(i), *l = Thumb(i - 1);
            t->setPicture(l->Picture);
            t->Tag = l->Tag;
        }
    }
    target->setPicture(picture);
    target->Tag = tag;
}

void TImport2DcmForm::DeleteThumb(TImportThumb* source) {
    if (!source) return;
    // Later pictures move up one place and the last widget goes, so places stay 1 to
    // ImportImageCount without a gap: tags 1, 2, 3 with place 2 deleted become 1, 3. The view
    // states are left alone, as the tags still point into them.
    for (int i = source->Position(); i < ImportImageCount; ++i) {
        TImportThumb *t = Thumb(i), *r = Thumb(i + 1);
        t->setPicture(r->Picture);
        t->Tag = r->Tag;
    }
    if (TImportThumb* last = Thumb(ImportImageCount)) {
        // Taken out of ThumbHost at once, so that a lookup by name no longer finds it, but deleted
        // later: it may be the source of the drag whose drop is being handled.
        last->setParent(nullptr);
        last->deleteLater();
    }
    ImportImageCount = std::max(0, ImportImageCount - 1);
    ThumbHost->setFixedSize(std::max(1, 100 * ImportImageCount), 90);
    if (ImportImageCount == 0) {
        Imp2DCMBtn->hide();
        BitBtn13->show();
        clearPreview();
    }
}

void TImport2DcmForm::ClearThumbnails() {
    for (TImportThumb* t : ThumbHost->findChildren<TImportThumb*>(Qt::FindDirectChildrenOnly)) {
        t->setParent(nullptr);
        t->deleteLater();
    }
    clearPreview();
    Imp2DCMBtn->hide();
    BitBtn13->show();
    ImportImageCount = 0;
    ThumbHost->setFixedSize(1, 90);
}

void TImport2DcmForm::clearPreview() {
    // A failure of the view must not stop the clearing of the list. The "Tag" property goes to 0,
    // so that a mouse release on the empty view stores no state.
    try {
        PreviewImage->setDCMunloadImages(1);
        PreviewImage->setDCMfilename(QString());
    } catch (...) {
    }
    PreviewImage->setProperty("Tag", 0);
}

// Returning true keeps the event from the watched widget; drags without the thumbnail format, and
// names that are not found, go on to the normal handling.
bool TImport2DcmForm::eventFilter(QObject* watched, QEvent* event) {
    // The preview takes a thumbnail dropped onto its picture and shows it.
    if (event->type() == QEvent::DragEnter) {
        auto* e = static_cast<QDragEnterEvent*>(event);
        if (e->mimeData()->hasFormat(kThumbMime)) {
            e->acceptProposedAction();
            return true;
        }
    } else if (event->type() == QEvent::Drop) {
        auto* e = static_cast<QDropEvent*>(event);
        const QString name = QString::fromLatin1(e->mimeData()->data(kThumbMime));
        if (auto* source = ThumbHost->findChild<TImportThumb*>(name, Qt::FindDirectChildrenOnly)) {
            e->acceptProposedAction();
            ClickThumbnail(source);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- fields and worklist -----------------------------------------------------------------------

void TImport2DcmForm::BitBtn1Click() {
    for (QLineEdit* e : {NameEdit, PatIDEdit, AccessionEdit, RefPhysEdit, Edit1}) e->clear();
}

void TImport2DcmForm::WlBtnClick() {
    if (!Env.PickWorklistEntry) return;
    core::TStudyInfo pick;
    // False means nothing was picked, and the fields and the earlier selection stay.
    if (!Env.PickWorklistEntry(pick)) return;
    WorklistSelection = pick;
    const auto& sw = Env.WorklistSwitches;
    const core::TStudyInfo& w = WorklistSelection;
    // The answer's own text where it gave one (every letter, the name with its "^"), else the
    // list's 8-bit text.
    auto take = [](QLineEdit* edit, const std::string& listed, const std::string& own) {
        if (!own.empty()) edit->setText(QString::fromStdString(own));
        else if (!listed.empty()) edit->setText(q(listed));
    };
    const core::TOwnTexts& a = w.Own;
    // A switch decides for its field whether the worklist may fill it, and an empty value in the
    // answer leaves what the form holds. Dates that parseLocalDate cannot read are passed over in
    // the same way.
    if (sw[0]) take(NameEdit, w.PatientName, a.PatientName);
    if (sw[1] && !w.PatientSex.empty()) ComboBox2->setCurrentText(q(w.PatientSex));
    if (sw[2]) take(PatIDEdit, w.PatientID, a.PatientID);
    if (sw[3] && !w.PatientBirthDate.empty()) {
        const QDate d = parseLocalDate(w.PatientBirthDate);
        if (d.isValid()) DateTimePicker1->setDate(d);
    }
    if (sw[4] && !w.StudyDate.empty()) {
        const QDate d = parseLocalDate(w.StudyDate);
        if (d.isValid()) DateTimePicker2->setDate(d);
    }
    if (sw[5]) take(AccessionEdit, w.AccessionNumber, a.AccessionNumber);
    if (sw[6] && !w.ModalitiesInStudy.empty()) ComboBox1->setCurrentText(q(w.ModalitiesInStudy));
    if (sw[7]) take(RefPhysEdit, w.ReferringPhysicianName, a.ReferringPhysicianName);
    if (sw[8]) take(Edit1, w.StudyDescription, a.StudyDescription);
    // This is no field of the form: the picked study's UID goes into Run, which Button3Click hands
    // to the functions that give out the identifiers.
    if (sw[9] && !w.StudyInstanceUID.empty()) Run.ImportStudyUID = w.StudyInstanceUID;
}

ImportFields TImport2DcmForm::FieldsOfForm() const {
    ImportFields f;
    // The values are read at the moment of the call, so CreateDCMFile takes up what the form shows
    // for each object of a run.
    f.PatientName = s8(NameEdit->text());
    f.PatientID = s8(PatIDEdit->text());
    f.PatientSex = s8(ComboBox2->currentText());
    f.BirthDate = DateTimePicker1->date();
    f.StudyDate = DateTimePicker2->date();
    f.AccessionNumber = s8(AccessionEdit->text());
    f.ReferringPhysician = s8(RefPhysEdit->text());
    f.Modality = s8(ComboBox1->currentText());
    f.StudyDescription = s8(Edit1->text());
    f.PerformingPhysician = s8(PerfPhysBox->currentText());
    f.Operator = s8(PerfRadBox->currentText());
    f.Institution = s8(InstNameBox->currentText());
    f.DefaultInstitution = Env.InstitutionName;
    f.MarkersOn = MarkerTag == 1;
    f.PatientOrientation = PatientOrientationText();
    return f;
}

std::vector<imageio::ObjectText> TImport2DcmForm::TextsOfForm(bool fromDicom) const {
    // Names are cleaned as the 8-bit fields are: no control characters and no "§", "," and "&"
    // become "^".
    // The walk goes over the UTF-8 bytes, which keeps every letter whole (one beyond the BMP is
    // two units of the form's text); a byte of a letter beyond ASCII is never below 0x80.
    auto name = [](const QString& s) {
        const std::string utf8 = s.toStdString();
        std::string out;
        out.reserve(utf8.size());
        for (size_t i = 0; i < utf8.size(); ++i) {
            const char c = utf8[i];
            // Bytes 0 to 30 are dropped. Blanks stay, so "Doe, Jane" becomes "Doe^ Jane".
            if (static_cast<unsigned char>(c) <= 30) continue;
            // In UTF-8 "§" is the two bytes C2 A7; both are skipped, for one left alone would be
            // broken text.
            if (c == '\xC2' && i + 1 < utf8.size() && utf8[i + 1] == '\xA7') {  // "§"
                ++i;
                continue;
            }
            out += (c == ',' || c == '&') ? '^' : c;
        }
        return out;
    };
    std::vector<imageio::ObjectText> texts;
    auto set = [&texts](uint16_t group, uint16_t element, const char* vr, const std::string& value) {
        // An empty field leaves what the writer put there (its "NO NAME", say).
        if (!value.empty()) imageio::SetObjectText(texts, group, element, vr, value);
    };
    set(0x0008, 0x0050, "SH", AccessionEdit->text().toStdString());
    // A picture takes the settings' institution, an object the form's box when it names one.
    const QString institution = fromDicom ? InstNameBox->currentText() : QString();
    set(0x0008, 0x0080, "LO",
        institution.isEmpty() ? platform::cp1252ToUtf8(Env.InstitutionName) : institution.toStdString());
    set(0x0008, 0x0090, "PN", name(RefPhysEdit->text()));
    set(0x0008, 0x1030, "LO", Edit1->text().toStdString());
    if (fromDicom) {
        set(0x0008, 0x1050, "PN", name(PerfPhysBox->currentText()));
        set(0x0008, 0x1070, "PN", name(PerfRadBox->currentText()));
    }
    set(0x0010, 0x0010, "PN", name(NameEdit->text()));
    set(0x0010, 0x0020, "LO", PatIDEdit->text().toStdString());
    return texts;
}

// ---- the run ---------------------------------------------------------------------------------

std::string TImport2DcmForm::CreateDCMFile(const std::string& baseName, const std::string& seriesNumber,
                                           const std::string& instanceNumber, const std::string& studyUID,
                                           const std::string& seriesUID, int position) {
    TImportThumb* thumb = Thumb(position);
    // The place leads to the thumbnail, its tag to the kept view state, and that to the file. An
    // empty result means that no object was made, here as well as at the end.
    if (!thumb || thumb->Tag <= 0 || thumb->Tag >= int(ImportViewStates.size())) return {};
    const view::TProperties& p = ImportViewStates[thumb->Tag];
    ImportContext ctx;
    ctx.ConverterFolder = ConverterFolder();
    ctx.UIDSeed = Env.UIDSeed;
    ctx.LogLevel = Env.LogLevel;
    if (!pictures_) pictures_ = std::make_unique<core::TdcmImageClass>();
    ctx.PictureLibrary = pictures_.get();
    ctx.Inform = [this](const ImportProblem& p) { inform(ProblemText(p)); };
    ctx.Log = [this](const std::string& s, const std::string& t) { log(s, t); };
    ctx.Journal = [this](const ImportFields& fields, const imageio::DICOMdata& object) {
        std::string error;
        // A journal entry that fails is logged and told, but the object stands and the run goes
        // on.
        if (!AppendJournalRecord(Env.ProgramFolder + "journal.mdb", object, fields.Operator, error)) {
            log("ImportModule", "X-ray journal: " + error);
            inform(error);
        }
    };
    ctx.RenderToBitmap = [this](const std::string& image, const std::string& bitmap) {
        // What the view shows of the image, as the preview renders it.
        PreviewImage->setDCMfilename(q(image));
        if (!PreviewImage->ImageLoaded() || !PreviewImage->Image) return false;
        return core::SavePicture(PreviewImage->Image->Picture, q(bitmap).toStdString(), "BMP") == 0;
    };
    ImportImageState state{s8(p.FileName), p.WindowCenter, p.WindowWidth, convertedPictures_.count(s8(p.FileName)) > 0};
    std::string made = exchange::CreateDCMFile(ctx, FieldsOfForm(), state, baseName, seriesNumber, instanceNumber,
                                               studyUID, seriesUID);
    // The fields above are 8-bit text, which lacks letters (of a Greek study dropped on the
    // import, say): the object gets the texts as the form shows them, in a set it declares.
    if (!made.empty()) {
        std::string why;
        const bool fromDicom = platform::asciiUpper(fs::path(state.FileName).extension().string()) == ".DCM";
        // An object without its texts is not handed on: the file is removed and the empty name
        // tells the run to pass over it.
        if (!imageio::WriteObjectTexts(made, TextsOfForm(fromDicom), &why)) {
            log("ImportModule", "The texts of " + made + " could not be written: " + why);
            std::error_code ec;
            fs::remove(made, ec);
            made.clear();
        }
    }
    return made;
}

void TImport2DcmForm::ForgetPreviewObject(int position) {
    TImportThumb* thumb = Thumb(position);
    if (!thumb || thumb->Tag <= 0 || thumb->Tag >= int(ImportViewStates.size())) return;
    const std::string file = s8(ImportViewStates[thumb->Tag].FileName);
    // Copies of DICOM files stay; only objects made here from pictures are removed, after the
    // import has taken the finished object.
    if (!convertedPictures_.count(file)) return;
    RemovePreviewObject(file);
    convertedPictures_.erase(file);
}

// Makes an object for each listed picture in the order of the strip, sends it on, and then asks
// how to go on. An object that fails is passed over and the run continues; Cancel, a cut run or a
// server that does not answer ends it early, and what was added until then stays added.
void TImport2DcmForm::Button3Click() {
    BeginImportRun(Run, Env.UIDSeed);
    std::error_code ec;
    if (fs::is_directory(ConverterFolder(), ec)) {
        browser::DeleteMatchingFiles(ConverterFolder(), "*.jpg");
        browser::DeleteMatchingFiles(ConverterFolder(), "*.dcm");
    } else {
        varkon::platform::createPrivateFolders(ConverterFolder(), ec);
    }
    int added = 0;  // objects that reached the store
    bool cut = false;
    std::string notAnswering;  // the store server that did not answer, said once the run has ended
    {
        // A close or a kill that cuts the run leaves its study part-made: the record names it at the
        // next start with what was made, and the study is not listed as whole meanwhile. It ends with
        // the objects made, before anything is told or asked: a close while the run asks what next
        // finds the import whole.
        const std::string count = std::to_string(ImportImageCount);
        core::TWorkRecord work("import", "of " + count + (ImportImageCount == 1 ? " picture" : " pictures"));
        const std::string patient = FieldsOfForm().PatientName;
        if (ImportImageCount > 0) {
            // The flag of an earlier Cancel is cleared, or the loop would stop after its first
            // picture.
            ProgressForm->Tag = 0;
            ProgressForm->ProgressBar1->setRange(0, ImportImageCount);
            ProgressForm->ProgressBar1->setValue(0);
            ProgressForm->show();
            ProgressForm->repaint();
            for (int i = 1; i <= ImportImageCount; ++i) {
                // The identifiers are asked for by place, not by tag, so the order of the strip
                // decides and not the order of adding.
                const ImportObjectIds ids = ImportIdsFor(Run, i, ImageSplitMode, Env.UIDSeed);
                work.Fills(ids.StudyInstanceUID, patient);
                const std::string file = CreateDCMFile(ids.BaseName, ids.SeriesNumber, ids.InstanceNumber,
                                                       ids.StudyInstanceUID, ids.SeriesInstanceUID, i);
                try {
                    if (!file.empty()) {
                        if (Env.UseStoreInImportModule) {
                            // The object goes to the store server while the windows answer: a server
                            // that does not answer can be left, which ends the run.
                            const std::string port = Env.StorePort, aet = Env.StoreAET;
                            // Two results are kept apart: AskNode returning false means that the
                            // server did not answer and ends the run, while sent being false means
                            // that this one object was not stored and the loop goes on.
                            bool sent = false;
                            if (!core::AskNode<bool>(Env.NodeWait, aet, [port, aet, file] {
                                    core::TdcmBaseClass network;
                                    network.LoadDicomLibrary(core::kZondraLibrary);
                                    return network.StoreSCU &&
                                           network.StoreSCU("127.0.0.1", port.c_str(), aet.c_str(), aet.c_str(),
                                                            file.c_str(), "", 1) == 1;
                                }, sent)) {
                                log("ImportModule", "Error while trying to send image " + file + " to OLVETSERVER.");
                                notAnswering = Env.NodeNotAnswering ? Env.NodeNotAnswering(aet) : aet;
                                break;
                            }
                            if (!sent)
                                log("ImportModule", "Error while trying to send image " + file + " to OLVETSERVER.");
                            else if (Env.LogLevel == 3)
                                log("ImportModule", "Image " + file + " successfully imported.");
                            if (sent) {
                                ++added;
                                // The preview object is dropped only for a picture that was taken;
                                // the others keep theirs, so that another try can use it.
                                ForgetPreviewObject(i);
                            }
                        } else if (!Env.ReimportModifiedFile || Env.ReimportModifiedFile(file)) {
                            // Without an import hook the finished file itself counts as added.
                            ++added;
                            ForgetPreviewObject(i);
                        }
                    }
                } catch (...) {
                    // An exception while one object is handed on costs that object; the loop goes
                    // on with the next.
                    if (Env.LogLevel >= 3) log("ImportDialog", "Caught crash in DCM convertion function");
                }
                ProgressForm->ProgressBar1->setValue(i);
                work.Done(std::to_string(added) + " of " + count + " objects made");
                // Lets a click on Cancel arrive while the loop runs. The flag is looked at after
                // each picture, so the one in work is finished first.
                QApplication::processEvents();
                if (ProgressForm->Tag == 1 || work.Cut()) break;
            }
        }
        cut = work.Cut();
    }
    ProgressForm->hide();
    browser::DeleteMatchingFiles(ConverterFolder(), "*.bak");
    if (cut) return;  // the windows are going: nothing more is asked
    if (!notAnswering.empty()) inform(notAnswering);
    if (added == 0) {
        // Nothing reached the store: no word of success, and the list stays for another try.
        const std::string text = Message(0);
        log("ImportModule", text);
        inform(text);
        return;
    }

    // Set before exec, because the dialog decides in its show event whether the send button
    // appears.
    ImportInfoDialog->LastImportStudyUID = Run.LastImportStudyUID;
    ImportInfoDialog->OnSend = Env.PopupTransfer;
    ImportInfoDialog->exec();
    LastInfoAnswer = ImportInfoDialog->Tag;
    // Answer 3 goes on in the same study: the patient and study fields are locked and the study
    // UIDs kept. Answer 2 frees the fields and clears both UIDs, so that nothing ties the next run
    // to this study. Any other answer accepts the form, which leads through done to FormClose.
    switch (ImportInfoDialog->Tag) {
    case 3:
        GroupBox2->setEnabled(false);
        ClearThumbnails();
        break;
    case 2:
        GroupBox2->setEnabled(true);
        Run.LastImportStudyUID.clear();
        Run.ImportStudyUID.clear();
        ClearThumbnails();
        break;
    default:
        Imp2DCMBtn->hide();
        accept();
        return;
    }
    Imp2DCMBtn->hide();
}

// ---- the watched folder --------------------------------------------------------------------------

void TImport2DcmForm::ScanFolderTimer() {
    const std::string folder = Env.ImageFolder2Scan;
    if (folder.empty()) return;
    std::error_code ec;
    std::vector<fs::path> entries;
    // An unreadable folder only sets ec; the entry list is then empty and the tick passes.
    for (const auto& e : fs::directory_iterator(folder, ec)) entries.push_back(e.path());
    // The order of a directory listing is arbitrary; sorting by path brings the pictures in by
    // name. The comparison is by character, so "img10.png" comes before "img2.png".
    std::sort(entries.begin(), entries.end());
    // What this tick has seen replaces watched_ at the end, so a file that was taken or has gone
    // drops out by itself.
    std::map<std::string, std::pair<uintmax_t, int64_t>> seen;
    for (const fs::path& p : entries) {
        const std::string ext = upperExt(p.string());
        if (!isPictureExt(ext)) continue;
        if (!fs::is_regular_file(p, ec)) continue;
        const uintmax_t size = fs::file_size(p, ec);
        if (ec) continue;
        const auto time = fs::last_write_time(p, ec);
        if (ec) continue;
        const std::pair<uintmax_t, int64_t> stamp{size, int64_t(time.time_since_epoch().count())};
        // A file still being written changes between the ticks: it is taken only once its size
        // and time stayed the same for a whole tick.
        auto last = watched_.find(p.string());
        if (last == watched_.end() || last->second != stamp) {
            // An example in ticks: 4 MB at the first, 6 MB at the second, 6 MB with the same time
            // at the third; the file is taken at the third.
            seen[p.string()] = stamp;
            continue;
        }
        // A picture that could not be added stays, unchanged, where it is; it is tried again
        // once it was replaced or written anew.
        if (auto r = refused_.find(p.string()); r != refused_.end()) {
            if (r->second == stamp) {
                seen[p.string()] = stamp;
                continue;
            }
            refused_.erase(r);
        }
        std::string why;
        try {
            // The file leaves the watched folder once it is listed; the list works on the object
            // made from it.
            if (AddImage(p.string())) fs::remove(p, ec);
            else why = MessageLine(FileNotices, 1, p.string());
        } catch (const std::exception& e) {
            why = e.what();
        }
        if (!why.empty()) {
            // Put in both maps: refused_ keeps the message from coming again at each tick, and
            // watched_ keeps the file known as unchanged.
            refused_[p.string()] = stamp;
            seen[p.string()] = stamp;
            log("ImportDialog", why);
            inform(why);
        }
    }
    // Files gone from the folder are forgotten.
    for (auto r = refused_.begin(); r != refused_.end();)
        r = std::find(entries.begin(), entries.end(), fs::path(r->first)) == entries.end() ? refused_.erase(r) : std::next(r);
    watched_ = std::move(seen);
}

}  // namespace varkon::exchange
