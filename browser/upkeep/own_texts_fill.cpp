/*
 * Fills in texts that the study index lacks for studies stored earlier, by reading them from the
 * stored objects on a worker thread. StartOwnTextsFill creates the filler once per form and starts
 * it; run collects the texts in batches, appends them to the index and queues progress and the
 * final count to the GUI thread. There the hooks write the status line and refresh the list
 * through the index watch.
 */
#include "browser/upkeep/own_texts_fill.h"

#include <QMetaObject>
#include <QPointer>
#include <QLabel>

#include <chrono>

#include "browser/forms/study_browser_form.h"
#include "browser/open/study_opener.h"
#include "browser/upkeep/index_watch.h"
#include "imageio/object_texts.h"
#include "platform/text1252.h"

namespace varkon::browser {

bool OwnTextsOfStoredStudy(const std::string& studyFolder, core::StudyOwnTexts& own) {
    std::vector<imageio::ObjectText> texts;
    // On failure own is left as it was; it is emptied only once the texts have been read.
    if (!imageio::ReadSourceTextsBelow(studyFolder, texts)) return false;
    own = {};
    own[core::kOwnPatientName] = imageio::ObjectTextValue(texts, 0x0010, 0x0010);
    own[core::kOwnPatientId] = imageio::ObjectTextValue(texts, 0x0010, 0x0020);
    own[core::kOwnReferringPhysician] = imageio::ObjectTextValue(texts, 0x0008, 0x0090);
    own[core::kOwnAccessionNumber] = imageio::ObjectTextValue(texts, 0x0008, 0x0050);
    own[core::kOwnStudyDescription] = imageio::ObjectTextValue(texts, 0x0008, 0x1030);
    return true;
}

TOwnTextsFill::~TOwnTextsFill() {
    // The loop looks at the flag before each study, so the join waits for the study being read and
    // the last batch, not for the whole list.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void TOwnTextsFill::Start(const std::string& databaseRoot, const std::string& imageRoot) {
    if (running_ || databaseRoot.empty() || imageRoot.empty()) return;
    // A finished thread stays joinable until joined, and assigning a new one over it would end the
    // program.
    if (thread_.joinable()) thread_.join();
    stop_ = false;
    // Set before the thread starts, so that a very short run cannot clear it first and leave it
    // set for good.
    running_ = true;
    try {
        thread_ = std::thread([this, databaseRoot, imageRoot] { run(databaseRoot, imageRoot); });
    } catch (const std::system_error&) {
        running_ = false;
    }
}

void TOwnTextsFill::run(std::string databaseRoot, std::string imageRoot) {
    using Clock = std::chrono::steady_clock;
    QPointer<TOwnTextsFill> self(this);
    // Hands a call to the GUI thread; it is dropped when this object is gone by then.
    auto onGui = [self](std::function<void(TOwnTextsFill&)> call) {
        QMetaObject::invokeMethod(
            self.data(), [self, call] {
                if (self) call(*self);
            },
            Qt::QueuedConnection);
    };
    size_t added = 0;
    try {
        const std::vector<std::string> studies = core::StudiesWithoutOwnTexts(databaseRoot);
        if (!studies.empty()) {
            core::StudyTextsFiller filler;
            std::vector<std::pair<std::string, core::StudyOwnTexts>> batch;
            auto flush = [&] {
                const long n = filler.AppendMissing(databaseRoot, batch);
                if (n > 0) added += size_t(n);
                batch.clear();
            };
            // Dated one second back, so the first study reports at once instead of after 250 ms.
            auto shown = Clock::now() - std::chrono::seconds(1);
            for (size_t i = 0; i < studies.size() && !stop_; ++i) {
                core::StudyOwnTexts own;
                // A study that cannot be read is left out of the batch but still counts in the
                // progress. The folder is joined without a separator, so imageRoot has to end with
                // one.
                if (OwnTextsOfStoredStudy(imageRoot + studies[i], own)) batch.emplace_back(studies[i], std::move(own));
                // In batches, so that the list gains them while the rest is read.
                if (batch.size() >= 256) flush();
                if (Clock::now() - shown >= std::chrono::milliseconds(250) || i + 1 == studies.size()) {
                    shown = Clock::now();
                    const size_t done = i + 1, total = studies.size();
                    onGui([done, total](TOwnTextsFill& f) {
                        if (f.Progress) f.Progress(done, total);
                    });
                }
            }
            if (!batch.empty()) flush();
            onGui([added](TOwnTextsFill& f) {
                if (f.Finished) f.Finished(added);
            });
        }
    } catch (...) {
    }
    // Also reached after an exception, which must not leave the thread function. Without this a
    // later Start would return at once.
    running_ = false;
}

void StartOwnTextsFill(TStudyBrowserForm& f) {
    if (f.LiteMode || f.DatabaseFolder.empty() || f.ImageBoxFolder.empty()) return;
    // Found again by its name, so a repeated call reuses the filler, and Start ignores the call
    // while a run is going on.
    auto* fill = f.findChild<TOwnTextsFill*>("OwnTextsFill");
    if (!fill) {
        fill = new TOwnTextsFill(&f);
        fill->setObjectName("OwnTextsFill");
        fill->Progress = [&f](size_t done, size_t total) {
            if (f.StatusText)
                f.StatusText->setText(QString::fromStdString(platform::cp1252ToUtf8(
                    f.StatusLineText(kReadingEarlierTexts, {std::to_string(done), std::to_string(total)}))));
        };
        fill->Finished = [&f](size_t added) {
            if (f.StatusText)
                f.StatusText->setText(QString::fromStdString(
                    platform::cp1252ToUtf8(f.StatusLineText(kEarlierTextsRead, {std::to_string(added)}))));
            // The list shows the texts once searched again, as after a study filed meanwhile.
            if (added > 0)
                if (auto* watch = f.findChild<TIndexWatch*>("IndexWatch"); watch && watch->Refresh) watch->Refresh();
        };
    }
    fill->Start(f.DatabaseFolder, f.ImageBoxFolder);
}

}  // namespace varkon::browser
