#pragma once
// The dialog a window shows while it waits for a node that has not answered yet: it names the
// node awaited and lets the person leave the wait (Cancel or Esc). Its texts are the language
// file's ("%s": the node), so a window makes it once, at start, under its own name.
#include <functional>
#include <string>

class QDialog;
class QWidget;

namespace varkon::controls {

// The wait dialog ("SearchWaitDialog"), a child of parent, hidden.
QDialog* MakeNodeWaitDialog(QWidget* parent);
// Waits until answered gives true. After a moment without the answer the dialog shows the node
// awaited (8-bit text) over the active window; false when the person left it first.
bool WaitForNodeAnswer(QDialog& dialog, const std::function<bool()>& answered,
                       const std::function<std::string()>& awaited);
// What is said of a node whose answer the person did not wait for ("%s is not answering.",
// UTF-8); node in 8-bit text.
std::string NodeNotAnsweringText(const QDialog& dialog, const std::string& node);

}  // namespace varkon::controls
