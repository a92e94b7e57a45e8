#pragma once
// The mouse tools of the image view and the painting of its measurements. Attached to a TdView
// (AttachMouseTools); it watches the view's image and panel, draws the rubber bands, keeps the
// measurement list and paints the shown image's measurements after every render.
#include <QObject>
#include <QCursor>
#include <QPoint>
#include <QPolygon>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "view/control/tdview.h"
#include "view/measure/measurements.h"
#include "view/reflines/reference_lines.h"

namespace varkon::view::tools {

class TMouseTools : public QObject {
    Q_OBJECT
public:
    // Without HandleMouse the tools only paint the measurements; the view's mouse stays its own.
    explicit TMouseTools(TdView* View, bool HandleMouse = true);
    ~TMouseTools() override;

    // The text prompt (annotation text, calibration length): true with Text set when answered.
    // A dialog by default; tests put their own answer here.
    std::function<bool(const QString& Caption, const QString& Prompt, QString& Text)> AskText;

    void SelectTool(int Tool);
    void PaintMeasurements();
    void DeleteLastMeassurement();
    void CopyMeasurement(QString& Line);
    void PasteMeasurement(const QString& Line);
    void StartCalibration();
    void EndCalibration();
    int HitTestHandles(int& X, int& Y);
    const std::vector<measure::Handle>& Handles() const { return FHandles; }
    int SelectedIndex() const { return FSelected; }
    bool Dragging() const { return FDragActive; }
    bool CalibrationMode() const { return FCalibrating; }
    // True after a calibration that set a new pixel spacing; false after one that was cancelled.
    bool CalibrationApplied() const { return FCalibrationApplied; }
    // The pointer's last screen position: taken at every accepted press and drag move.
    QPoint LastPointer() const { return FLastPointer; }
    // The part of the picture restored from the backup before the last rubber-band redraw (the
    // previous figure's box and margin); empty when nothing was restored.
    QRect LastRestored() const { return FLastRestored; }

    // Draws a distance line between two points given in pixels of the unzoomed rendering, as the
    // distance tool does during a drag; no record is stored and the line stays until the next
    // rendering.
    void DCMDrawLine(int X1, int Y1, int X2, int Y2);

    // Reference lines and the 3D cursor.
    // The reference image: from the header of Value.SourceFile when it names a file, else from
    // Value itself.
    void setZelkscanLineFilename(const imageio::DICOMdata& Value);
    void setZelkdrawFixScanLine(bool);
    void setZelkdrawDynScanLine(bool Value);
    bool DCMSameViewPort() const { return FSameViewPort; }
    double CalculateDistance(const imageio::DICOMdata& Other) const;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void press(QObject* from, Qt::MouseButton button, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods, QPoint p);
    void move(QObject* from, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods, QPoint p);
    void release(QObject* from, Qt::MouseButton button, Qt::KeyboardModifiers mods, QPoint p);
    void drawRubberBand();
    void restoreDirty();
    void endDragLook();
    void modifyPress(QPoint p);
    void setDirty(QRect box, int margin);
    QPoint clampShift(QPoint shift) const;
    void storeRecord();
    void restoreBackup();
    QPoint clampToImage(QPoint p) const;
    DisplayOrientation orientation() const;
    ImagePoint toImage(QPoint p) const;
    QPoint toDisplay(ImagePoint p) const;
    std::string uid() const;
    std::vector<std::string> list() const;
    void setList(const std::vector<std::string>& l);
    void drawLine(const std::string& line, int index, class QPainter& g);
    void drawFigure(class QPainter& g, int tool, const std::vector<QPoint>& pts);
    std::optional<measure::RegionStats> regionOf(int tool, QPoint a, QPoint b) const;
    void windowPress();
    void windowMove(QPoint p);
    void frameScroll(QPoint p);

    TdView* V;
    std::weak_ptr<const void> viewLife_;
    bool FDragActive = false;
    bool FDblGuard = false;
    bool FEraseModify = false;
    bool FAnglePhase = false;
    bool FClip = false;
    int FRestoreTool = 0;
    QPoint FAnchor, FMoving, FPress, FLastY;
    QPoint FLeg1A, FLeg1B;
    int FSelected = -1;
    int FPendingPaste = -1;
    bool FCentreGrabbed = false;
    QPoint FCentre;            // the grabbed figure's centre while it is moved as a whole
    bool FModifying = false;   // the drag redraws a measurement grabbed with tool 16
    std::string FKeptLength;   // a distance moved as a whole keeps its stored length
    QPoint FLastPointer, FEventGlobal;
    QRect FDirty, FLastRestored;
    bool FHandActive = false;
    QCursor FHandSaved;
    bool FLabelsHidden = false;
    QPolygon FLastFixed;       // the previous fixed reference outline, redrawn in red
    QString FAnnotationText;
    std::vector<measure::Handle> FHandles;
    bool FCalibrating = false;
    bool FCalibrationApplied = false;
    int FSavedTool = 0;
    double FSavedX = 1, FSavedY = 1;
    bool FSavedKnown = false;
    measure::RegionStats FLastStats;
    int FSlope = 0, FLevel = 0;
    double FMin = 0, FMax = 0;
    reflines::ReferenceState FRef;
    bool FSameViewPort = false;
    bool FDynamic = false;
    // Zoom and pan: panel position of the current event, zoom or pan mode, working zoom, the
    // anchor the vertical zoom steps count from and the last vertical direction (+1 down).
    QPoint FPanelPoint, FPanAnchor;
    bool FZoomMode = false;
    int FWorkZoom = 100, FZoomAnchorY = 0, FLastDir = 1, FLastPanelY = 0;
};

// Attaches the mouse tools to a view; the view owns them.
TMouseTools* AttachMouseTools(TdView* View);
// The measurements painted on a view whose mouse does something else (a print page's view).
TMouseTools* AttachMeasurementPainter(TdView* View);

}  // namespace varkon::view::tools
