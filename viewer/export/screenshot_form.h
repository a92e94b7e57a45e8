#pragma once
// The export's hidden shot window: one image view whose client area is captured as a picture. The viewer
// prepares the view like the active one and grabs it to export what the user sees.
#include <QImage>
#include <QWidget>

namespace varkon::view {
class TdView;
}

namespace varkon::viewer {

class TExportShotForm : public QWidget {
    Q_OBJECT
public:
    explicit TExportShotForm(QWidget* parent = nullptr);
    view::TdView* dView = nullptr;
    void SetClientSize(int width, int height);
    // The client area as it is drawn now.
    QImage Capture();
};

}  // namespace varkon::viewer
