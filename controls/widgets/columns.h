#pragma once
// Column widths that show what they hold: a list's design widths are those of the original,
// smaller font; a translated title or a date must not be cut by them.
class QAbstractItemView;

namespace varkon::controls {

// Widens each visible column of a tree or table view that is narrower than its title (the
// header's own measure) and, with cellsToo, than its cells; no column is made narrower.
void WidenColumnsToFit(QAbstractItemView* view, bool cellsToo = false);

}  // namespace varkon::controls
