#include "core/srpages/sr_pages.h"

#include "platform/text_lines.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "dicom/uid.h"
#include "platform/dicom_charset.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "imageio/dicom_header.h"

namespace varkon::core {
namespace fs = std::filesystem;
namespace {

std::mutex g_rendererMutex;
std::string g_renderer = "dsr2html";

bool isFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::string withSlash(std::string f) {
    if (!f.empty() && f.back() != '/') f += '/';
    return f;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

// The SOP Instance UID of a report, read from its header; empty when there is none or it is no
// valid UID (it becomes part of a file name).
std::string reportUid(const std::string& file) {
    imageio::DICOMdata d;
    imageio::ReaderTables tables;
    bool recognised = false, ok = false;
    std::string headerText, name = file;
    imageio::ReadDicomHeader(true, true, true, false, false, true, false, d, recognised, ok, headerText, name, tables);
    std::string uid = recognised ? d.SOPInstanceUID : std::string();
    while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.pop_back();
    return dicom::IsValidUid(uid) ? uid : std::string();
}

// The character set the renderer declared for the page's bytes ("charset=" of its meta tag),
// as an XML encoding name; ISO-8859-1 when it declared none.
std::string pageEncoding(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) {
        std::string lower(l);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        const size_t meta = lower.find("<meta");
        const size_t at = lower.find("charset=", meta == std::string::npos ? 0 : meta);
        if (meta == std::string::npos || at == std::string::npos) continue;
        size_t b = at + 8;
        if (b < l.size() && (l[b] == '"' || l[b] == '\'')) ++b;
        size_t e = b;
        while (e < l.size() && (std::isalnum(static_cast<unsigned char>(l[e])) || l[e] == '-' || l[e] == '_' ||
                                l[e] == '.' || l[e] == ':'))
            ++e;
        if (e == b) continue;
        std::string name = l.substr(b, e - b);
        for (char& c : name)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        return name;
    }
    return "ISO-8859-1";
}

std::string findRenderer(const std::string& programDir) {
    const std::string dir = withSlash(programDir);
    if (!dir.empty()) {
        if (isFile(dir + "REPORTS/dsr2html")) return dir + "REPORTS/dsr2html";
        if (isFile(dir + "dsr2html")) return dir + "dsr2html";
    }
    return TdcmSRClass::RendererProgram();
}

}  // namespace

int ExecuteAndWait(const std::string& directory, const std::string& program, const std::vector<std::string>& arguments,
                   bool show, std::chrono::milliseconds timeout) {
    (void)show;  // programs started here have no window of their own to show or hide
    if (program.empty()) return -1;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const platform::ProcessResult r = platform::runProcess(argv, timeout, {}, {}, directory);
    return r.timedOut ? -1 : r.exitCode;
}

void TdcmSRClass::SetRendererProgram(const std::string& path) {
    std::lock_guard<std::mutex> g(g_rendererMutex);
    g_renderer = path;
}

std::string TdcmSRClass::RendererProgram() {
    std::lock_guard<std::mutex> g(g_rendererMutex);
    return g_renderer;
}

void TdcmSRClass::ConvertToHtml(const std::string& programDir, const std::string& outputDir, const std::string& dcmFile,
                                bool useFileName, std::string& htmlFile) const {
    try {
        // A page is named so that no two reports share it: after the report's SOP Instance UID,
        // or with useFileName after the file, with the UID added when the file is not named
        // after it (two reports of one file name in two folders).
        const std::string uid = reportUid(dcmFile);
        std::string page;
        if (useFileName) {
            const std::string stem = fs::path(dcmFile).stem().string();
            page = uid.empty() || stem == uid ? stem + ".HTM" : stem + "_" + uid + ".HTM";
        } else {
            page = uid.empty() ? std::string() : "sr_" + uid + ".htm";
        }
        const std::string tool = findRenderer(programDir);
        if (tool.empty()) {
            htmlFile.clear();
            return;
        }
        // A report whose UID cannot be read gets a page made anew every time.
        const bool fresh = uid.empty();
        if (page.empty()) page = "sr.htm";
        const std::string target = withSlash(outputDir) + page;
        if (!fresh && isFile(target)) {
            htmlFile = target;
            return;
        }
        std::error_code ec;
        fs::remove(target, ec);
        const int status = ExecuteAndWait(fs::path(tool).has_parent_path() ? fs::path(tool).parent_path().string()
                                                                           : std::string(),
                                          tool, {"-Ei", dcmFile, target}, false, std::chrono::minutes(5));
        // The renderer opens its output before it reads the report: a failed run leaves an
        // empty or partial page behind, which is no page.
        if (status != 0 || fs::file_size(target, ec) == 0 || ec) fs::remove(target, ec);
        if (isFile(target)) {
            htmlFile = target;
            FixHtmlPage(target);
        } else {
            htmlFile.clear();
        }
    } catch (...) {
        // The page simply is not there; htmlFile keeps what it had.
    }
}

std::vector<std::string> TdcmSRClass::FixHtmlLines(std::vector<std::string> lines) {
    if (lines.empty()) return lines;
    // The page's bytes become UTF-8, which every reader of the pages takes them as, and both
    // declarations say so: a Latin-1 name stays the name it was.
    const std::string encoding = pageEncoding(lines);
    if (encoding != "UTF-8" && encoding != "UTF8")
        for (std::string& l : lines) {
            l = platform::TextInSetToUtf8(l, encoding);
            std::string lower = l;
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            const size_t meta = lower.find("<meta"), at = lower.find("charset=", meta == std::string::npos ? 0 : meta);
            if (meta == std::string::npos || at == std::string::npos) continue;
            size_t b = at + 8;
            if (b < l.size() && (l[b] == '"' || l[b] == '\'')) ++b;
            if (lower.compare(b, encoding.size(), platform::asciiLower(encoding)) == 0) l.replace(b, encoding.size(), "UTF-8");
        }
    lines.erase(lines.begin());
    lines.insert(lines.begin(),
                 {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                  "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                  "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">",
                  "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">"});
    static const std::pair<const char*, const char*> kReplacements[] = {
        {"<hr>", "<hr/>"},   {"<br>", "<br/>"},         {"<h1>", "<big><b>"}, {"</h1>", "</b></big>"},
        {"<h2>", "<big>"},   {"</h2>", "</big>"},       {"<h3>", "<b>"},      {"</h3>", "</b>"},
        {"<h4>", "<i><b>"},  {"</h4>", "</b></i>"},     {"<h5>", "<i>"},      {"</h5>", "</i>"},
        {"</p>", ""},        {"<p>", "<p></p>"},
    };
    for (size_t k = 3; k < lines.size(); ++k) {
        std::string& l = lines[k];
        // Division start tags stay as they are: each has its end tag further on.
        for (const auto& [from, to] : kReplacements) replaceAll(l, from, to);
        const size_t meta = l.find("<meta");
        const size_t close = l.find('>');
        if (meta != std::string::npos && close != std::string::npos && meta < close && (close == 0 || l[close - 1] != '/'))
            l.insert(l.begin() + static_cast<std::ptrdiff_t>(close), '/');
    }
    return lines;
}

bool TdcmSRClass::FixHtmlPage(const std::string& fileName) const {
    std::vector<std::string> lines;
    if (!platform::readTextLines(fileName, lines) || lines.empty()) return false;
    platform::writeTextLines(fileName, FixHtmlLines(std::move(lines)), "\r\n");
    return false;
}

}  // namespace varkon::core
