#pragma once
// A study row of the list dragged onto the filter fields fills them: Patient ID, name (with "^"
// again), accession number, and on the date fields the birth and study dates.
class QWidget;

namespace varkon::browser {

class TStudyBrowserForm;

// The drop on target (one of the filter edits or date fields); false when the focused row is
// not a study row or target takes nothing.
bool DropStudyOnFilter(TStudyBrowserForm& form, QWidget* target);
// Makes the filter fields accept drags that come from the study list.
void AttachFilterDrops(TStudyBrowserForm& form);

}  // namespace varkon::browser
