/*
 * Lets a study dragged from the study list fill in the search filters. AttachFilterDrops puts one
 * shared event filter on the filter widgets; on a drop it calls DropStudyOnFilter, which reads the
 * list's current row rather than the drag's data.
 */
#include "browser/search/filter_drop.h"

#include <QDateEdit>
#include <QDropEvent>
#include <QLineEdit>
#include <QTreeView>

#include "browser/forms/study_browser_form.h"
#include "browser/search/search_controller.h"
#include "browser/search/study_tree_model.h"
#include "index/dates.h"
#include "platform/text1252.h"

namespace varkon::browser {

namespace {


// A null edit or a text that does not parse leaves the date already shown.
void SetDate(QDateEdit* e, const std::string& shortDate) {
    int y = 0, m = 0, d = 0;
    if (e && core::ParseShortDate(shortDate, y, m, d)) e->setDate(QDate(y, m, d));
}

class TFilterDropFilter : public QObject {
public:
    // The form is the QObject parent, so it deletes the filter and f_ stays valid for the filter's
    // lifetime.
    explicit TFilterDropFilter(TStudyBrowserForm& f) : QObject(&f), f_(f) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::DragEnter && e->type() != QEvent::DragMove && e->type() != QEvent::Drop) return false;
        // The cast relies on the type check above: Qt's drag enter and move events derive from
        // QDropEvent.
        auto* d = static_cast<QDropEvent*>(e);
        const bool fromList = f_.StudyInfoTree && (d->source() == f_.StudyInfoTree || d->source() == f_.StudyInfoTree->viewport());
        if (!fromList) return false;  // text drops from elsewhere keep their usual handling
        d->acceptProposedAction();
        if (e->type() == QEvent::Drop) DropStudyOnFilter(f_, qobject_cast<QWidget*>(o));
        // Consumed even when DropStudyOnFilter returns false, so the widget never inserts the
        // dragged data itself.
        return true;
    }

private:
    TStudyBrowserForm& f_;
};

}  // namespace

bool DropStudyOnFilter(TStudyBrowserForm& f, QWidget* target) {
    TStudySearchController* c = f.SearchController;
    if (!c || !f.StudyInfoTree || !target) return false;
    const auto at = c->Model->AddressOf(f.StudyInfoTree->currentIndex());
    // Only top-level rows count, and the last StudyList entry is refused: with 3 entries, indexes
    // 0 and 1 pass.
    if (at.level != 0 || at.study + 1 >= c->StudyList.size()) return false;
    const core::TStudyInfo& s = c->StudyList[at.study];
    // The study's own texts where it has them: the 8-bit ones hold "?" (a wildcard) for the
    // letters that code page lacks.
    const core::TOwnTexts row = core::RowTexts(s);
    if (target == f.Edit1) f.Edit1->setText(QString::fromStdString(row.PatientID));
    else if (target == f.Edit2) f.Edit2->setText(QString::fromStdString(row.PatientName));
    else if (target == f.Edit4) f.Edit4->setText(QString::fromStdString(row.AccessionNumber));
    else if (target == f.DateTimePicker1 || target == f.DateTimePicker2 || target == c->DateTimePicker3) {
        // A drop on one date edit sets all three; equal study dates make a one-day range.
        SetDate(c->DateTimePicker3, s.PatientBirthDate);
        SetDate(f.DateTimePicker1, s.StudyDate);
        SetDate(f.DateTimePicker2, s.StudyDate);
    } else {
        return false;
    }
    return true;
}

// Call it once SearchController exists, otherwise its DateTimePicker3 gets no filter.
void AttachFilterDrops(TStudyBrowserForm& f) {
    auto* filter = new TFilterDropFilter(f);
    QWidget* targets[] = {f.Edit1, f.Edit2, f.Edit3, f.Edit4, f.Edit5, f.edStudyUID, f.DateTimePicker1, f.DateTimePicker2,
                          f.SearchController ? f.SearchController->DateTimePicker3 : nullptr};
    for (QWidget* w : targets)
        if (w) {
            w->setAcceptDrops(true);
            w->installEventFilter(filter);
        }
}

}  // namespace varkon::browser
