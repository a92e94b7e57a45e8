#pragma once
// Small routines of the main window that other parts call: dates and a program run with its
// output captured. The files by mask and the mail to the desktop's mail program, which the viewer
// and the exchange forms use too, live in core/helpers.
#include <string>
#include <vector>

#include "core/helpers/desktop_mail.h"
#include "core/helpers/mask_files.h"

namespace varkon::browser {

// Mode 2: "YYYYMMDD" (characters 1-4, 5-6, 7-8) to the short date; mode 1: a short date to
// YYYYMMDD; mode 0: a short date in the short date form again. Anything that does not convert
// gives an empty result.
void ConvertDateString(const std::string& text, int mode, std::string& result);

// Runs the command (split at blanks, quoted parts whole; the first part names the program),
// captures standard output and standard error whole, both drained together, and waits for its
// end. False only when it could not be started.
bool RunAndCaptureOutput(const std::string& commandLine, std::vector<std::string>& stdOut,
                         std::vector<std::string>& stdErr);

}  // namespace varkon::browser
