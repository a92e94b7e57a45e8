#pragma once
// The preview icons under the study list: one 100 x 100 picture per series of a focused study,
// per image of a focused series, or of the focused image; pictures come from a cached ".bmp" or
// ".jpg" beside the file, else they are rendered in the viewer's hidden work view (and cached).
#include <QImage>
#include <QObject>

#include <string>
#include <vector>

class QListWidget;

namespace varkon::viewer {
class TViewerForm;
}

namespace varkon::browser {

class TStudyBrowserForm;

// In the disc viewer the pictures come from the disc's web folder: the file's name with its
// "DICOM" folder replaced by "IHE_PDI" (a study row's names at the first "/DICOM/", series and
// image rows' at the first "DICOM"; any letter case, the replacement in the case found).
std::string LiteWebFile(const std::string& file, bool studyRow);

// The picture of one file, 100 x 100; cache: write the ".bmp" beside the file when rendered.
QImage PreviewPicture(viewer::TViewerForm& viewer, const std::string& file, bool cache);

class TPreviewIcons : public QObject {
    Q_OBJECT
public:
    explicit TPreviewIcons(TStudyBrowserForm& form);
    QListWidget* lvPreviews = nullptr;
    // The icons of the study list's focused row (when the panel shows and the tab allows).
    void StudyInfoTreeFocusChanged();
    // Captions and files of what was shown last.
    std::vector<std::pair<std::string, std::string>> Shown;

private:
    TStudyBrowserForm& f_;
};

void AttachPreviewIcons(TStudyBrowserForm& form);

}  // namespace varkon::browser
