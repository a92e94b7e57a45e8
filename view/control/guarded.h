#pragma once
// What the view's source files share: the local file-name encoding and the guard around each
// entry point of the view (nothing escapes into the event loop).
#include <QFile>
#include <QString>
#include <exception>
#include <functional>
#include <string>

namespace varkon::view::detail {

inline std::string toLocal(const QString& s) { return QFile::encodeName(s).toStdString(); }
inline QString fromLocal(const std::string& s) { return QFile::decodeName(QByteArray::fromStdString(s)); }

// Runs one entry point of the view; an exception becomes a report.
template <class F>
void guarded(F&& f, const std::function<void(const std::string&)>& report) {
    try {
        f();
    } catch (const std::exception& e) {
        if (report) report(std::string("View error: ") + e.what());
    } catch (...) {
        if (report) report("View error.");
    }
}

}  // namespace varkon::view::detail
