#pragma once
// Structured reports shown as XHTML pages: DCMTK's dsr2html renders a report, FixHtmlPage makes
// its page well-formed XHTML for the HTML display and a disc's index pages. Also
// ExecuteAndWait, the blocking start of an outside program.
#include <chrono>
#include <string>
#include <vector>

namespace varkon::core {

// Starts program (a path, or a name looked up in PATH) with the arguments, in directory (when
// not empty), and waits until it ends. No shell is involved and no command text is built.
// Gives its exit status, or -1 when it could not start, was killed, or outlived the time-out.
int ExecuteAndWait(const std::string& directory, const std::string& program,
                   const std::vector<std::string>& arguments, bool show,
                   std::chrono::milliseconds timeout = std::chrono::hours(24));

class TdcmSRClass {
public:
    // The renderer used when the program folder has none of its own ("dsr2html" in the
    // program folder or its "REPORTS/" folder, the latter winning). Default: "dsr2html" from
    // PATH. An empty setting leaves only the program folder.
    static void SetRendererProgram(const std::string& path);
    static std::string RendererProgram();

    // Renders the report into outputDir and gives the page's full path in htmlFile, or empty
    // when no page was made. The page is named after the report file with useFileName (its
    // extension replaced by ".HTM", and "_<uid>" added to a file not named after its SOP
    // Instance UID), else after the UID ("sr_<uid>.htm"), so a page of one report is never shown
    // for another. An existing page of that name is returned as it is; a report without a
    // readable UID gets its page made anew. The page's XML declaration names the character
    // set the renderer wrote it in. Never throws.
    void ConvertToHtml(const std::string& programDir, const std::string& outputDir, const std::string& dcmFile,
                       bool useFileName, std::string& htmlFile) const;
    // Rewrites a page made by the renderer into well-formed XHTML 1.0 Transitional (declared in
    // the character set of its meta tag, ISO-8859-1 when it names none). Nothing
    // happens to a missing or empty file. Always gives false (nobody reads the result).
    bool FixHtmlPage(const std::string& fileName) const;
    // The rewrite of the page's lines (what FixHtmlPage does to the file).
    static std::vector<std::string> FixHtmlLines(std::vector<std::string> lines);
};

}  // namespace varkon::core
