#pragma once
// A store filed before each study's own texts were kept beside the study index (an earlier
// version's) lists its studies by their 8-bit texts, "?" for every letter that code page lacks,
// and its search cannot find them by those letters. At start, the texts of such studies are read
// from their stored objects on a thread of their own and added to the texts file, with the
// progress in the main window's status line; the local list is searched again once they are in.
#include <QObject>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "index/index_files.h"

namespace varkon::browser {

class TStudyBrowserForm;

// The own texts of a stored study as its first readable object below `studyFolder` (the study's
// folder of the image box) spells them, decoded by the set it declares. False when no object of
// it can be read.
bool OwnTextsOfStoredStudy(const std::string& studyFolder, core::StudyOwnTexts& own);

class TOwnTextsFill : public QObject {
public:
    explicit TOwnTextsFill(QObject* parent = nullptr) : QObject(parent) {}
    ~TOwnTextsFill() override;
    // Starts on its own thread (nothing when one runs): lists the studies of databaseRoot
    // without texts and adds the texts of each from its objects below imageRoot.
    void Start(const std::string& databaseRoot, const std::string& imageRoot);
    // Called on the GUI thread: as studies are read (done of total; at most a few times a
    // second), and once at the end with the number of studies whose texts were added (not
    // called when no study lacked texts).
    std::function<void(size_t done, size_t total)> Progress;
    std::function<void(size_t added)> Finished;
    bool Running() const { return running_; }

private:
    void run(std::string databaseRoot, std::string imageRoot);
    std::thread thread_;
    std::atomic<bool> stop_{false}, running_{false};
};

// The window's fill at start (not in lite mode): progress and result in the status line, the
// local list searched again when it shows the index.
void StartOwnTextsFill(TStudyBrowserForm& form);

}  // namespace varkon::browser
