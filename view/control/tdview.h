#pragma once
// The image view control: the one widget through which the system shows a medical image. It
// loads a file, a frame or a stack of files (DCMfilename), renders it with window and level and
// shows it in its Image child; the owner drives it only through the properties, methods and
// events below. The loading and rendering work is done by a widget-free engine; this class holds
// the children and draws.
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imageio/dicomdata.h"
#include "view/render/view_engine.h"
#include "view/control/drag.h"
#include "view/filters/filters.h"
#include "view/geometry/image_coords.h"
#include "view/labels/corner_texts.h"

class QScrollBar;
class QTextBrowser;

namespace varkon::dicom {
class TdcmHdrObj;
}

namespace varkon::view {

class TLabel3D;
class TRuler;

// The view-state record that ImageProperties reads and writes. The last four fields belong to
// the print manager; the view neither reads nor writes them.
struct TProperties {
    QString FileName;
    double WindowCenter = 0;
    double WindowWidth = 0;
    int ZoomPct = 0;
    int ImageLeft = 0;
    int ImageTop = 0;
    int ViewWidth = 0;
    int ViewHeight = 0;
    double RotationAngle = 0;
    bool FlipRight = false;
    bool FlipDown = false;
    int ColorScheme = 0;
    int SeriesIndex = 0;
    int ImageColumns = 0;
    int ImageRows = 0;
};

// A corner-text template record: the class it applies to and one template per slot.
using TdcmOverlay = labels::TdcmOverlay;

// A picture box: shows its picture stretched to its own size.
class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);
    QImage Picture;
    bool Stretch = true;
    // Converts 8-bit indices with their colours for the screen ahead of the paint that needs
    // them, off the painting thread while nothing paints (the views of a cine page are loaded
    // side by side); AdoptScreenCopy takes it as the screen copy of Picture once Picture holds
    // the picture of that version.
    void PrepareScreenCopy(const uint8_t* indices, int width, int height, const uint32_t* colours, uint64_t version);
    void AdoptScreenCopy(uint64_t version);

protected:
    void paintEvent(QPaintEvent*) override;
    // The picture takes its own mouse events: the view's handlers and tools watch it and the
    // panel each, so an event passed on to the panel would count twice.
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    // An indexed picture converted for the screen once per change, not at every paint (the
    // labels over the picture repaint parts of it often).
    QImage FScreenCopy;
    qint64 FScreenKey = 0;
    uint64_t FPreparedVersion = 0;  // the picture version FScreenCopy was prepared for, 0: none
};

// A filled rectangle whose colour the owner reads and sets (the selection box).
class TShape : public QWidget {
    Q_OBJECT
public:
    explicit TShape(QWidget* parent = nullptr);
    QColor BrushColor() const { return FBrush; }
    void setBrushColor(const QColor& c);
    std::function<void()> OnMouseDown;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    QColor FBrush = Qt::lightGray;
};

// The measurement list a view reads and writes, with the vector's own operations. It is the
// view's own until Share points it at a list its owner keeps (and outlives the view with).
class TMsmtList {
public:
    using List = std::vector<QString>;
    TMsmtList() = default;
    TMsmtList(const TMsmtList&) = delete;
    TMsmtList& operator=(const TMsmtList&) = delete;
    void Share(List& list) { p_ = &list; }
    void Unshare() { p_ = &own_; }
    bool Shared() const { return p_ != &own_; }
    List& get() { return *p_; }
    const List& get() const { return *p_; }
    operator List&() { return *p_; }
    size_t size() const { return p_->size(); }
    bool empty() const { return p_->empty(); }
    void clear() { p_->clear(); }
    void push_back(const QString& s) { p_->push_back(s); }
    QString& back() { return p_->back(); }
    const QString& back() const { return p_->back(); }
    QString& operator[](size_t i) { return (*p_)[i]; }
    const QString& operator[](size_t i) const { return (*p_)[i]; }
    List::iterator begin() { return p_->begin(); }
    List::iterator end() { return p_->end(); }
    List::const_iterator begin() const { return p_->begin(); }
    List::const_iterator end() const { return p_->end(); }
    List::iterator erase(List::iterator at) { return p_->erase(at); }
    bool operator==(const TMsmtList& o) const { return *p_ == *o.p_; }

private:
    List own_;
    List* p_ = &own_;
};

class TdView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int ZelkactImgNb READ ZelkactImgNb WRITE setZelkactImgNb)
    Q_PROPERTY(int ZelkactStdNb READ ZelkactStdNb WRITE setZelkactStdNb)
    Q_PROPERTY(int ZelkactSrNb READ ZelkactSrNb WRITE setZelkactSrNb)
    Q_PROPERTY(QString DCMfilename READ DCMfilename WRITE setDCMfilename)
    Q_PROPERTY(int DCMtool READ DCMtool WRITE setDCMtool)
    Q_PROPERTY(bool DCMbestFitZoom READ DCMbestFitZoom WRITE setDCMbestFitZoom)
    Q_PROPERTY(bool DCMsmoothOn READ DCMsmoothOn WRITE setDCMsmoothOn)
    Q_PROPERTY(double DCMimageRotationAngle READ DCMimageRotationAngle WRITE setDCMimageRotationAngle)
    Q_PROPERTY(bool DCMflipImageRight READ DCMflipImageRight WRITE setDCMflipImageRight)
    Q_PROPERTY(bool DCMflipImageDown READ DCMflipImageDown WRITE setDCMflipImageDown)
    Q_PROPERTY(int DCMcolorScheme READ DCMcolorScheme WRITE setDCMcolorScheme)
    Q_PROPERTY(bool DCMloadMultipleFiles READ DCMloadMultipleFiles WRITE setDCMloadMultipleFiles)
    Q_PROPERTY(int DCMoverlayColor READ DCMoverlayColor WRITE setDCMoverlayColor)
    Q_PROPERTY(bool DCMoverlayOn READ DCMoverlayOn WRITE setDCMoverlayOn)
    Q_PROPERTY(int DCMslice READ DCMslice WRITE setDCMslice)
    Q_PROPERTY(bool DCMuseRecommendedContrast READ DCMuseRecommendedContrast WRITE setDCMuseRecommendedContrast)
    Q_PROPERTY(double DCMwinCenter READ DCMwinCenter WRITE setDCMwinCenter)
    Q_PROPERTY(double DCMwinWidth READ DCMwinWidth WRITE setDCMwinWidth)
    Q_PROPERTY(int DCMzoomPct READ DCMzoomPct WRITE setDCMzoomPct)
    Q_PROPERTY(double DCMcustomCenter READ DCMcustomCenter WRITE setDCMcustomCenter)
    Q_PROPERTY(double DCMcustomWidth READ DCMcustomWidth WRITE setDCMcustomWidth)
    Q_PROPERTY(bool DCMuseLastWindow READ DCMuseLastWindow WRITE setDCMuseLastWindow)
    Q_PROPERTY(bool DCMloadWithCustomWindow READ DCMloadWithCustomWindow WRITE setDCMloadWithCustomWindow)
    Q_PROPERTY(int DCMimagePosX READ DCMimagePosX WRITE setDCMimagePosX)
    Q_PROPERTY(int DCMimagePosY READ DCMimagePosY WRITE setDCMimagePosY)
    Q_PROPERTY(bool DCMcenterImage READ DCMcenterImage WRITE setDCMcenterImage)
    Q_PROPERTY(int DCMgetZDim READ DCMgetZDim)
    Q_PROPERTY(QString DCMgetHeaderString READ DCMgetHeaderString)
    Q_PROPERTY(bool PrintPreviewMode MEMBER PrintPreviewMode)
    Q_PROPERTY(int ZelkSynOffset MEMBER ZelkSynOffset)
    Q_PROPERTY(double ZelkSynFrameDist MEMBER ZelkSynFrameDist)
    Q_PROPERTY(QColor dcmOverlayTextColor MEMBER dcmOverlayTextColor)
    Q_PROPERTY(bool Cursor3D MEMBER Cursor3D)
    Q_PROPERTY(bool Autcontrast READ Autcontrast WRITE setAutcontrast)
    Q_PROPERTY(bool SelectBoxVisible READ SelectBoxVisible WRITE setSelectBoxVisible)
    Q_PROPERTY(bool InverseMouseWindowing MEMBER InverseMouseWindowing)
    Q_PROPERTY(bool UseVoiLut READ UseVoiLut WRITE setUseVoiLut)
    Q_PROPERTY(bool ShowBitmapOverlay READ ShowBitmapOverlay WRITE setShowBitmapOverlay)
    Q_PROPERTY(int TextOverlayDivider MEMBER TextOverlayDivider)
    Q_PROPERTY(int TextOverlayMaxSize MEMBER TextOverlayMaxSize)
    Q_PROPERTY(int TextOverlayMinSize MEMBER TextOverlayMinSize)
    Q_PROPERTY(bool ShowSpacingRuler MEMBER ShowSpacingRuler)
    Q_PROPERTY(bool TextOLSolid MEMBER TextOLSolid)

public:
    using TNotifyEvent = std::function<void(QObject* Sender)>;
    using TMouseEvent = std::function<void(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                                           int X, int Y)>;

    // Drags between controls (see TDragTracker): the target's OnDragOver answers whether it
    // takes what is dragged (Accept starts true when the event is assigned; a view without it
    // takes nothing), OnDragDrop gets the drop, the source's OnEndDrag the view it was dropped
    // on (null: none took it). Points are in the view's own coordinates.
    using TDragOverEvent =
        std::function<void(QObject* Sender, QObject* Source, int X, int Y, TDragState State, bool& Accept)>;
    using TDragDropEvent = std::function<void(QObject* Sender, QObject* Source, int X, int Y)>;
    using TEndDragEvent = std::function<void(QObject* Sender, QObject* Target, int X, int Y)>;

    explicit TdView(QWidget* Owner = nullptr);
    ~TdView() override;

    // ---- children (published fields)
    QScrollBar* ScrollBar = nullptr;
    QWidget* BgrPanel = nullptr;
    TImage* Image = nullptr;
    TImage* SecondImage = nullptr;
    TShape* SelectBox = nullptr;
    TRuler* Ruler = nullptr;
    QTextBrowser* HTMLview = nullptr;
    TLabel3D* LeftMiddleLabel = nullptr;
    TLabel3D* CursorPositionLabel = nullptr;
    TLabel3D* TopOrientationLabel = nullptr;
    TLabel3D* LeftOrientationLabel = nullptr;
    std::vector<TLabel3D*> SlotLabels;  // the nineteen corner and middle slots, in creation order
    TLabel3D* SlotLabel(const QString& name) const;
    QImage BackupBitmap;  // null when there is none

    // ---- published properties
    int ZelkactImgNb() const { return FZelkactImgNb; }
    void setZelkactImgNb(int v);
    int ZelkactStdNb() const { return FZelkactStdNb; }
    void setZelkactStdNb(int v) { FZelkactStdNb = v; }
    int ZelkactSrNb() const { return FZelkactSrNb; }
    void setZelkactSrNb(int v) { FZelkactSrNb = v; }
    QString DCMfilename() const;
    void setDCMfilename(const QString& v);
    // Sets DCMfilename on several views with the result of setting each in turn: every widget is
    // touched on this thread, view by view in the given order, and the owner's events come in
    // the same order; only the engines' reading and rendering run side by side on worker
    // threads (each view has its own engine). A cine step in Tile mode loads a file into every
    // view.
    static void setDCMfilenames(const std::vector<std::pair<TdView*, QString>>& Loads);
    int DCMtool() const { return FDCMtool; }
    void setDCMtool(int v) { FDCMtool = v; }
    bool DCMbestFitZoom() const { return E.BestFitZoom; }
    void setDCMbestFitZoom(bool v);
    bool DCMsmoothOn() const { return E.SmoothOn; }
    void setDCMsmoothOn(bool v);
    double DCMimageRotationAngle() const { return E.RotationAngle; }
    void setDCMimageRotationAngle(double v);
    bool DCMflipImageRight() const { return E.FlipRight; }
    void setDCMflipImageRight(bool v);
    bool DCMflipImageDown() const { return E.FlipDown; }
    void setDCMflipImageDown(bool v);
    int DCMcolorScheme() const { return E.ColorScheme(); }
    void setDCMcolorScheme(int v);
    bool DCMloadMultipleFiles() const { return E.LoadMultipleFiles; }
    void setDCMloadMultipleFiles(bool v) { E.SetLoadMultipleFiles(v); }
    int DCMoverlayColor() const { return FDCMoverlayColor; }
    void setDCMoverlayColor(int v);
    bool DCMoverlayOn() const { return FDCMoverlayOn; }
    void setDCMoverlayOn(bool v);
    int DCMslice() const { return E.Slice(); }
    void setDCMslice(int v);
    bool DCMuseRecommendedContrast() const { return E.UseRecommendedContrast; }
    void setDCMuseRecommendedContrast(bool v);
    double DCMwinCenter() const { return E.WinCenter; }
    void setDCMwinCenter(double v);
    double DCMwinWidth() const { return E.WinWidth; }
    void setDCMwinWidth(double v);
    int DCMzoomPct() const { return E.ZoomPct; }
    void setDCMzoomPct(int v);
    void setDCMunloadImages(int v);
    double DCMcustomCenter() const { return E.CustomCenter; }
    void setDCMcustomCenter(double v) { E.SetCustomCenter(v); }
    double DCMcustomWidth() const { return E.CustomWidth; }
    void setDCMcustomWidth(double v) { E.SetCustomWidth(v); }
    bool DCMuseLastWindow() const { return E.UseLastWindow; }
    void setDCMuseLastWindow(bool v) { E.SetUseLastWindow(v); }
    bool DCMloadWithCustomWindow() const { return E.LoadWithCustomWindow; }
    void setDCMloadWithCustomWindow(bool v) { E.LoadWithCustomWindow = v; }
    int DCMimagePosX() const { return FDCMimagePosX; }
    void setDCMimagePosX(int v) { FDCMimagePosX = v; }
    int DCMimagePosY() const { return FDCMimagePosY; }
    void setDCMimagePosY(int v) { FDCMimagePosY = v; }
    bool DCMcenterImage() const { return FDCMcenterImage; }
    void setDCMcenterImage(bool v);
    void setDCMprintOverlay(bool v);
    bool DCMprintOverlay() const { return FDCMprintOverlay; }
    int DCMgetZDim() const { return E.ZDim(); }
    QString DCMgetHeaderString() const;
    const imageio::DICOMdata& DicomInfo() const { return E.DicomInfo(); }
    TProperties ImageProperties() const;
    void setImageProperties(const TProperties& p);
    bool Autcontrast() const { return E.Autcontrast; }
    void setAutcontrast(bool v) { E.Autcontrast = v; }
    bool SelectBoxVisible() const { return FSelectBoxVisible; }
    void setSelectBoxVisible(bool v);
    bool UseVoiLut() const { return E.UseVoiLut; }
    void setUseVoiLut(bool v) { E.UseVoiLut = v; }
    bool ShowBitmapOverlay() const { return E.ShowBitmapOverlay; }
    void setShowBitmapOverlay(bool v) { E.ShowBitmapOverlay = v; }

    bool PrintPreviewMode = false;
    // Pixels per millimetre of the paper the view is laid out on (0: a screen). On paper the
    // corner texts and the measurement labels keep a readable point size whatever the cell's
    // pixels.
    double PaperPixelsPerMm = 0;
    // The view is drawn into an output read away from the screen (a printed page, a film, an
    // exported picture): its texts keep a readable size (see labels::ReadableTextSize) and a text
    // that would cover another is left out, the patient's name and ID last of all.
    bool OutputTexts = false;
    // False when the patient's name or ID does not fit into the view whole: the owner of the
    // output then shows them where they fit (a page's header).
    bool PatientTextWhole() const { return FPatientWhole; }
    int ZelkSynOffset = 0;
    double ZelkSynFrameDist = 0;
    QColor dcmOverlayTextColor = Qt::lightGray;
    bool Cursor3D = false;
    bool InverseMouseWindowing = false;
    int TextOverlayDivider = 65;
    int TextOverlayMaxSize = 14;
    int TextOverlayMinSize = 4;
    bool ShowSpacingRuler = true;
    bool TextOLSolid = false;
    // Measurements of all images shown in the view: the view's own list until its owner gives
    // one that several views share (MsmtList.Share).
    TMsmtList MsmtList;

    // ---- events (assigned = non-empty)
    TNotifyEvent OnSelectImage;
    TNotifyEvent OnDeselectImage;
    TNotifyEvent OnFilenameChange;
    TNotifyEvent OnScrollbarChange;
    TNotifyEvent OnDirContentChange;  // for the owner; the view never fires it
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TNotifyEvent OndViewMouseUp;
    TMouseEvent onMouseDown;
    TMouseEvent onMouseUp;
    TNotifyEvent onDblClick;
    TNotifyEvent OnCalibrationEnds;
    TDragOverEvent OnDragOver;
    TDragDropEvent OnDragDrop;
    TEndDragEvent OnEndDrag;
    // Texts for the user (load failures, unsupported files); the owner shows or logs them.
    std::function<void(const QString& Text)> OnMessage;

    // ---- dragging this view onto another control
    // Arms a drag of this view from the press that is being handled (call it from onMouseDown);
    // Immediate starts it at once, otherwise it starts once the pointer has moved Threshold
    // pixels (below 0: the platform's start distance).
    void BeginDrag(bool Immediate, int Threshold = -1);
    bool Dragging() const;
    // The tracker's calls into the view; each runs the assigned event, guarded.
    bool DragOverFromTracker(QObject* Source, QPoint At, TDragState State);
    void DragDropFromTracker(QObject* Source, QPoint At);
    void EndDragFromTracker(QObject* Target, QPoint At);

    // ---- published methods
    void DCMSetMosaic(int TilesDown, int TilesAcross);
    void getFilenameWithFRMSuffix(QString& Name) const;
    void OverlayFormats(const std::vector<TdcmOverlay>& Templates);
    // Repaints the shutters of the header (and, once they exist, the measurements) and places
    // the scale bar.
    void RefreshMeasurements();
    // Paints the measurements of the shown image onto the rendering; run by RefreshMeasurements
    // after the shutters, filled by the mouse tools when they are attached.
    std::function<void()> OnPaintMeasurements;
    // Expires when the view's own members are gone, before its child objects are deleted: a
    // child that hooked into the view asks it before it unhooks itself.
    std::weak_ptr<const void> Lifetime() const { return lifetime_; }
    const std::vector<TdcmOverlay>& Templates() const { return FTemplates; }

    // ---- export of the shown image
    // Writes the file by its extension: ".htm"/".html" copies the loaded file, ".jpg"/".jpeg"
    // (quality 75), ".bmp" and ".tiff" the shown picture, any other the raw pixel dump. Failures
    // go to OnMessage.
    void setDCMsaveToFile(const QString& Name);
    // A secondary-capture file of the current frame as shown; false when it was not written
    // with its pixels.
    bool SaveDicomFile(const QString& FileName);
    // Shows frame 1 of the headerless RawFile laid out as Info says (mirrored top to bottom with
    // Flip) at 100 % and saves the picture as the BMP file BmpFile.
    void ConvertRAW2BMP(const QString& RawFile, const QString& BmpFile, bool Flip, const imageio::DICOMdata& Info);

    // ---- filters of the current frame's pixels (Passes above 1 count as 1; Reload reads the
    // frame again first) and the 16-bit histogram
    void DCMSlightlySoftenImage(int Passes, bool Reload);
    void DCMSoftenImage(int Passes, bool Reload);
    void DCMSharpenImage(int Passes, bool Reload);
    void DCMEdgeEnhance(int Passes, bool Reload);
    void DCMLaplaceFilter(int Passes, bool Reload);
    void DCMBlurImage(int Passes, bool Reload);
    void get16bitHistogramm(filters::Histogram4097& Hist) const;

    // ---- operations other parts of the view call
    void DisplayFrame(bool Reload, bool RawOnly, int Frame);
    void Rerender();
    void ApplyByteWindow(bool Rerender, int Width);
    int PixelValueAt(int Column, int Row) const { return E.PixelValueAt(Column, Row); }
    // How the shown rendering lies on Image's picture: the zoom, and the letterbox of a picture
    // corrected for non-square pixels. Every conversion between screen and image uses it.
    ViewScale DisplayScale() const;
    void CenterImage();
    void PlaceRuler();
    void DrawMagnifier(int X, int Y);
    void EnsureBackup();
    void DropBackup();
    void SelectTool(int Tool);
    void SetToolCursor(const QCursor& C);
    void RefreshCornerTexts();
    void ShowCornerLabels(bool Show);
    // While a mouse drag holds them, the corner labels, readouts and scale bar stay hidden even
    // when a render during the drag places the scale bar; releasing shows them as the overlay says.
    void HoldLabelsForDrag(bool Hold);
    bool LabelsHeldForDrag() const { return FLabelsHeld; }
    // PixelSize: the font's size in the picture's pixels (the measurement labels give theirs).
    QPoint DrawOutlinedText(int X, int Y, const QString& Text, int PixelSize = 12);
    void SelectBoxMouseDown();
    void DblClickOnce();
    dicom::TdcmHdrObj& HeaderObject() { return E.HeaderObject(); }
    render::ViewEngine& Engine() { return E; }
    bool ImageLoaded() const { return E.ImageLoaded(); }
    // A report's page is shown in place of an image.
    bool HtmlShown() const { return FHtmlShown; }
    QRect MagnifierRect() const { return FMagnifier; }

    // The cursors of the mouse tools, by number (1 crUpDown .. 6 crErase).
    static QCursor ToolCursor(int Number);

    // Why a picture failed, in the person's language where the program gave words for the
    // reader's cause (SetCauseTexts), else as the reader said it.
    static QString ReasonText(const render::Picture& p);
    // The program's words for the reader's causes, indexed by imageio::ReadCause (set once the
    // language file is read; an empty text keeps the reader's own).
    static void SetCauseTexts(const QStringList& texts);
    // What a view says in place of a picture (that it could not be read, or what an object without
    // pixels is), in the person's language where the program gave words for it (SetHeadingTexts,
    // indexed by render::Picture::NoImage: first the read error), else in the engine's own.
    static QString HeadingText(const render::Picture& p);
    static void SetHeadingTexts(const QStringList& texts);
    // The words the corner texts put before their values, on the screen and on a page (set once
    // the language file is read; until then the English ones).
    static void SetCornerWords(const labels::CornerWords& words);
    static const labels::CornerWords& CornerWordsInUse();

protected:
    void resizeEvent(QResizeEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::shared_ptr<const int> lifetime_ = std::make_shared<const int>(0);
    // setDCMfilename in its three parts: what comes before the engine's load (false when no
    // load follows: an HTML page or an empty name), the load, and what shows its result.
    bool beginLoad(const QString& v, std::string& name, bool& firstLoad);
    void finishLoad(bool firstLoad);
    void showPicture();
    void fitImageControl();
    void layoutChildren();
    void viewResize();
    void drawError(const QString& text, const QString& reason);
    void sendMessage(const std::string& text);
    void afterRender();
    void paintShutters();
    void layoutLabels();
    void paintMosaicNumbers();
    void printCornerTexts();
    void applyFilter(filters::ImageFilter f, int Passes, bool Reload);

    render::ViewEngine E;
    int FZelkactImgNb = 0;
    int FZelkactStdNb = 0;
    int FZelkactSrNb = 0;
    int FDCMtool = 0;
    int FDCMoverlayColor = 0;
    bool FDCMoverlayOn = true;
    int FDCMimagePosX = 0;
    int FDCMimagePosY = 0;
    bool FDCMcenterImage = false;
    bool FDCMprintOverlay = false;
    bool FSelectBoxVisible = true;
    bool FLabelsHeld = false;
    // The labels kept by the last layout (all of them but in an output that lacks room).
    labels::LabelsShown FKept = allShown();
    bool FPatientWhole = true;
    // Where the picture of a printed cell is fitted, clear of the texts the last layout kept,
    // and the panel size it was laid out for.
    QRect FPictureRoom;
    QSize FPictureRoomPanel;
    QRect pictureRoom() const;
    void takeClientSize();
    // The patient's name and ID as the corner texts give them, before a cut to the view's width.
    std::array<QString, 2> FPatientCaptions;
    static labels::LabelsShown allShown() {
        labels::LabelsShown a;
        a.Slots.fill(true);
        a.TopOrientation = a.LeftOrientation = true;
        return a;
    }
    bool FDblClickArmed = false;
    bool FHtmlShown = false;
    QString FHtmlName;
    uint64_t FShownVersion = 0;
    QRect FMagnifier;
    QPoint FPressGlobal;             // the last press on the view or a child, for BeginDrag
    QPointer<QWidget> FPressWidget;  // the child that got it (it keeps the pointer until release)
    std::vector<TdcmOverlay> FTemplates;
};

}  // namespace varkon::view
