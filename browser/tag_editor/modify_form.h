#pragma once
// The tag editor's dialog and the browser's Modify button.
#include <QDialog>

#include <functional>
#include <string>

#include "browser/tag_editor/tag_editor_core.h"
#include "core/records/study_records.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QWidget;

namespace varkon::core {
class TpacsDatabaseClass;
class THeaderClass;
}  // namespace varkon::core

namespace varkon::browser {

class TModifyDcmForm : public QDialog {
    Q_OBJECT
public:
    explicit TModifyDcmForm(QWidget* parent = nullptr);

    QTableWidget* ValueListEditor1 = nullptr;
    QPushButton *Button1 = nullptr, *Button2 = nullptr, *TntButton1 = nullptr, *WlBtn = nullptr, *WLBtn2 = nullptr;
    QWidget* Panel1 = nullptr;
    QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr;
    QProgressBar* pbModify = nullptr;
    // Hidden: the rows' keys as shown (the study level's ten, then the series level's ten) and
    // the text after a key whose value has the wrong format.
    QPlainTextEdit* RowKeys = nullptr;
    QPlainTextEdit* Messages = nullptr;
    QPlainTextEdit* Refusals = nullptr;  // the notices of kTagEditorNotices, one a line

    int Level = kStudyLevel;
    std::string path;  // folder and mask of the files
    int Tag = 0;       // 1 when the rows were filled by the Modify button

    // ---- what the browser provides
    std::string WorkFolder;  // ProgramFolder + "Mod/"
    std::string DcmodifyProgram = "dcmodify";
    std::function<std::string()> NewStudyUid;
    std::function<void()> RemoveFromIndex;
    std::function<bool(const std::string& file)> Register;
    std::function<std::string()> StagingFolder;  // the image root
    std::function<void(const std::string& source, const std::string& text)> Log;
    std::function<void(const std::string& text)> Inform;
    // Shows the worklist browser modally and gives its selection; what to take over.
    std::function<core::TStudyInfo()> PickFromWorklist;
    std::function<TWorklistTakeOver()> WorklistTakeOver;

    void SetRows(const TModifyRows& rows);
    // The rows with their keys as the program names them (not as shown).
    TModifyRows Rows() const;
    // The rows as loaded from the file: only rows that differ from them are written.
    TModifyRows Loaded;
    void Button2Click();
    void TntButton1Click();
    void WlBtnClick();
    TModifyResult LastResult;

private:
    std::mt19937 random_{std::random_device{}()};
};

// What the Modify button does with the list and the focused row.
enum class TModifyTarget { Nothing, Refresh, TooMany, SeriesTooMany, NotLocal, Study, Series };
struct TModifyChoice {
    TModifyTarget Kind = TModifyTarget::Nothing;
    size_t Study = 0, Series = 0;
};
// focusedStudy/-Series: the focused row's study and series index, -1 for none (a study row
// has no series). Changes the list's selection as the button does.
TModifyChoice ChooseModifyTarget(core::TarrStudyInfo& list, int focusedStudy, int focusedSeries);

// The Modify button (`BitBtn10Click`): chooses, fills the dialog and shows it. Messages are the
// browser's text lines 20 ("Please select only one study or series."), 21 and 13.
struct TModifyButton {
    TModifyDcmForm* Form = nullptr;
    std::string ImageBoxFolder;
    std::function<void(const std::string& text)> Inform;
    std::function<void()> RunSearch;  // the browser's search again
    std::function<int(QDialog&)> Exec = [](QDialog& d) { return d.exec(); };
    std::string TextOnlyOne = "Please select only one study or series.";
    std::string TextOnlyOneSeries = "Please select only one series.";
    std::string TextLocalOnly = "Option only available in local mode";
    void Click(core::TarrStudyInfo& list, int focusedStudy, int focusedSeries, core::THeaderClass& header);
};

}  // namespace varkon::browser
