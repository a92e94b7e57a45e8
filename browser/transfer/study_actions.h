#pragma once
// What the tool column and the list's context menu do with the selected studies besides
// opening them: send to a node or move between nodes, delete from the local index, lock and
// unlock, read marks, show the files in the file manager, the Import button with dropping a
// study on it, and the cache choice of the disc viewer.
#include <QObject>

#include <functional>
#include <string>
#include <vector>

#include "core/netjobs/net_job.h"
#include "core/records/study_records.h"

class QAction;
class QMenu;

namespace varkon::browser {

class TStudyBrowserForm;
class TStudyOpener;

// Who asks for a delete: the context menu entry (asks and refreshes), or the tag editor
// (no questions, no refresh).
enum class TDeleteSender { Auswahllschen1, TagEditor };

class TStudyActions : public QObject {
    Q_OBJECT

public:
    TStudyActions(TStudyBrowserForm& form, TStudyOpener& opener);

    // ---- state shared with the viewer and the import form
    // Set by the viewer before it pops up the node menu to pick the node of its query.
    bool ViewerQueryRequest = false;
    std::string ImportStudyUID, LastImportStudyUID;
    bool DeleteInProgress = false;

    // ---- hooks of forms that come later (unset: their entries stay off)
    std::function<bool()> ImportFormVisible;
    // Runs the image import form modally; tag 0 a new study, 1 add to LastImportStudyUID's
    // study (whose values are given).
    std::function<void(int tag, const core::TStudyInfo* study)> RunImportForm;
    // The viewer's query of other studies on a node.
    std::function<void(const std::string& node)> QueryForOtherStudies;
    // The file manager: a D-Bus call of org.freedesktop.FileManager1 (method, URIs) that gives
    // false when nobody answers, and the program starter for the fallback.
    std::function<bool(const std::string& method, const std::vector<std::string>& uris)> FileManagerCall;
    std::function<bool(const std::vector<std::string>& argv)> StartProgram;

    // ---- the actions
    // The node menu's entry of that node name; returns the job it started (sends and moves).
    core::TdcmNetThrdPtr TransferpopupClick(const std::string& nodeName);
    void Auswahllschen1Click(TDeleteSender sender = TDeleteSender::Auswahllschen1);
    // lock: the "Auswahl markieren" entry; else unlock.
    void Auswahlmarkieren1Click(bool lock);
    // Read or unread marks of the selected studies.
    void SetStatusRead1Click(bool read);
    void aufFestplatte1Click();
    void BitBtn4Click(bool fromButton = true);
    // A drop from the study list on the Import button: only a study row counts.
    bool BitBtn4DragDrop();
    // The disc viewer's cache choice: on the hard disc (the temporary cache folders, which the
    // index then serves, and RetrieveAndShow), or none (the images are read from the medium).
    void CDAccessType1Click();
    void CDAccessType2Click();

    // The node menu's entries (after RefreshNodeLists rebuilt it).
    void BindTransferPopup();

private:
    bool uidRefused(const std::string& uid, const char* what);
    void researchLocal();
    TStudyBrowserForm& f_;
    TStudyOpener& o_;
};

// Makes the window's actions and binds the buttons, the menus and the drop to them.
void AttachStudyActions(TStudyBrowserForm& form);
// Binds the disc viewer's cache radios once the local settings dialog exists.
void WatchLiteCacheRadios(TStudyBrowserForm& form);

}  // namespace varkon::browser
