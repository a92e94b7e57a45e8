#pragma once
// Two small windows that live for the whole run: the single-image preview of the study browser
// and the 16-bit histogram of the viewer's active image with its exposure window ("S-Value").
#include <QDialog>
#include <QImage>

#include <functional>

#include "view/filters/filters.h"

class QLabel;

namespace varkon::view {
class TdView;
}

namespace varkon::exchange {

class TPreviewImageForm : public QDialog {
    Q_OBJECT
public:
    explicit TPreviewImageForm(QWidget* parent = nullptr);
    view::TdView* dView1 = nullptr;

protected:
    void resizeEvent(QResizeEvent* e) override;
};

class THistoDialog : public QDialog {
    Q_OBJECT
public:
    explicit THistoDialog(QWidget* parent = nullptr);
    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QImage Picture;
    // Fills the histogram of the viewer's active image; false when there is none.
    std::function<bool(view::filters::Histogram4097& hist)> ActiveHistogram;
    // Draws the histogram, its window lines and the S-value; the FormShow work.
    void DrawHistogram(const view::filters::Histogram4097& hist);

protected:
    void showEvent(QShowEvent* e) override;

private:
    QString valueCaption_;  // Label1's caption as the form shows it, before any value
};

}  // namespace varkon::exchange
