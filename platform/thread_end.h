#pragma once
// The end of a process built with the leak check (AddressSanitizer): Qt's threads free their
// thread data (a QThreadData, 152 bytes allocated inside QtCore) in their last steps, after the
// sanitizer has stopped counting the thread, and Qt ends its D-Bus connection's thread (started
// by the X11 platform's accessibility bridge) only when its global objects are destroyed, after
// main returns. A leak check at exit that overtakes such a thread reports its thread data as
// leaked. In a build without the check both calls do nothing.

namespace varkon::platform {

// Waits until no thread of this process other than the calling one runs or waits for a
// processor (idle threads sleep and do not count), at most 5 s.
void letEndingThreadsEnd();

// To be called first thing in main, before the QApplication (and with it Qt's global objects)
// is made: at exit, after Qt's global objects are destroyed and before the leak check, waits
// as letEndingThreadsEnd() does and until Qt's D-Bus thread is gone, at most 5 s.
void letQtsLastThreadsEndAtExit();

}  // namespace varkon::platform
