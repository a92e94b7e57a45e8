/*
 * Builds the web pages of a patient CD as lists of lines in memory and writes each list out as a
 * file. The calls go from the outside in, patient, study, series, image, because each level leaves
 * the texts that the headings of the next one use. The index and the object list grow over the
 * whole disc, while the study and series lists are emptied for each new page and so must be saved
 * before the next one begins. A study's index line holds a placeholder until its modalities are
 * known.
 */
#include "core/discpages/html_pages.h"

#include "platform/text1252.h"
#include "platform/text_lines.h"

#include <cctype>
#include <filesystem>

namespace varkon::core {

namespace {

// The inner cast is needed because toupper is undefined for the negative values that bytes from
// 0x80 up have where char is signed.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A quoted attribute value: the text between two double quotes, escaped.
std::string q(const std::string& v) {
    // The quotes are part of the result, so callers put it straight after "href=" or "alt=".
    std::string quoted(1, '"');
    quoted += HtmlEscape(v);
    quoted += '"';
    return quoted;
}

// A link or picture path spelled as the file it names is saved: the disc creation names every
// folder in capitals and each page and picture is saved with its name in upper case, and a
// case-sensitive medium finds nothing under another spelling.
std::string diskSpelling(const std::string& link) {
    // Only the part after the last slash changes: "IHE_PDI/st1.htm" becomes "IHE_PDI/ST1.HTM".
    // Without a slash the whole text is the name.
    const size_t slash = link.find_last_of('/');
    const size_t from = slash == std::string::npos ? 0 : slash + 1;
    return link.substr(0, from) + upper(link.substr(from));
}
// The spelling is changed before the escaping; the other way round, "&amp;" would turn into
// "&AMP;".
std::string ql(const std::string& v) { return q(diskSpelling(v)); }

std::string withoutExtension(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    const size_t dot = name.rfind('.');
    // A dot before the last slash belongs to a folder, so "a.b/c" stays whole while "a.b/c.jpg"
    // becomes "a.b/c".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name;
    return name.substr(0, dot);
}

// The file name part in upper case; the folders stay as they are on a case-sensitive disc.
std::string savedName(const std::string& path) {
    // "out/index.htm" becomes "out/INDEX.HTM", the same spelling ql gives to the links.
    std::filesystem::path p(path);
    return (p.parent_path() / upper(p.filename().string())).string();
}

// The pages are UTF-8: names keep every letter of every set (Thai, Greek, Japanese...).
const char* const kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// These lines open every page. The XML declaration has to be the very first, as XML allows nothing
// before it, and BeginIndexPage looks for the old one in that place.
void common(std::vector<std::string>& lines) {
    lines.push_back(kXmlDeclaration);
    lines.push_back(
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">");
    lines.push_back("<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">");
}

// The head's first line also declares the character set: the XML declaration alone does not
// reach an HTML reader, which would otherwise guess a code page for the names. Kept on the
// "<head>" line so that every page keeps its count of header lines.
const char* const kHead = "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" />";
// The header lines of a Latin-1 page. BeginIndexPage compares whole lines with these two texts, so
// a change of even one character would leave such a page unrecognised.
const char* const kOldXmlDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
const char* const kOldHead = "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\" />";

// The length of the UTF-8 sequence at `at`, or 0 when the bytes there are no whole character.
size_t utf8Length(const std::string& s, size_t at) {
    const auto b = static_cast<unsigned char>(s[at]);
    // The lead byte tells the length: 0x41 gives 1, 0xC3 gives 2. 0xC0 and 0xC1 could only begin
    // overlong forms and bytes from 0xF5 up lie beyond the last Unicode character, so both give 0.
    const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 && b >= 0xC2 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 && b <= 0xF4 ? 4 : 0;
    // Tested before the loop, which would otherwise read past the end for a character cut off
    // there.
    if (!n || at + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[at + k]) & 0xC0) != 0x80) return 0;
    return n;
}

// Puts the file name in upper case for every page, so callers may pass any spelling and still
// match the links.
bool save(const std::vector<std::string>& lines, const std::string& path) {
    return platform::writeTextLines(savedName(path), lines, "\r\n");
}

bool readLines(const std::string& path, std::vector<std::string>& lines) { return platform::readTextLines(path, lines); }

}  // namespace

// Expects raw text: something already escaped, such as "&amp;", comes out as "&amp;amp;". The
// quote is replaced as well because q places the result between double quotes.
std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // C0 controls other than TAB, LF and CR may not stand in XML at all, not even as
        // character references (the ESC of ISO 2022 names, 0x01, 0x0C): dropped.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') continue;
        if (b >= 0x80) {
            // A byte that is no part of a UTF-8 character would make the page unreadable.
            const size_t n = utf8Length(text, i);
            // A Latin-1 0xE9 before a plain letter looks like the start of a three-byte character,
            // fails the check and becomes one '?'; the letter after it is kept.
            if (!n) out += '?';
            else out.append(text, i, n);
            // The loop adds one itself, so a three-byte character moves i by 2 here.
            i += n ? n - 1 : 0;
            continue;
        }
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Has to come before the Add calls, since it empties the index and the object list and sets the
// counters back.
void THtmlPageClass::BeginIndexPage(const std::string& indexFile) {
    index_.clear();
    manifest_.clear();
    std::vector<std::string> old;
    // The second try is for the upper-case name under which save writes the page, which a
    // case-sensitive file system treats as another file.
    if (readLines(indexFile, old) || readLines(savedName(indexFile), old)) {
        // A disc that already holds an index page: continue it without its closing lines. A page
        // of an earlier version in Latin-1 goes on in UTF-8 as a whole.
        for (int i = 0; i < 2 && !old.empty(); ++i) old.pop_back();
        // The first line decides for the whole page. One that already declares UTF-8 is left
        // alone, because a second conversion would turn each of its multi-byte characters into
        // several wrong ones.
        if (!old.empty() && old[0] == kOldXmlDeclaration)
            for (std::string& line : old) {
                if (line == kOldXmlDeclaration) line = kXmlDeclaration;
                else if (line == kOldHead) line = kHead;
                else line = platform::cp1252ToUtf8(line);
            }
        index_ = std::move(old);
    } else {
        common(index_);
        index_.push_back(kHead);
        index_.push_back("<title>CD Index</title>");
        index_.push_back("</head>");
        index_.push_back("<body>");
        // The index page links into the IHE_PDI folder from above; study pages name the banner
        // without a folder and series pages reach it through "../".
        if (!BannerFile.empty())
            index_.push_back("<p><img src=" + ql("IHE_PDI/" + BannerFile) +
                             " border=\"0\" width=\"1024\" height=\"141\" alt=\"Banner Image\" /></p>");
        index_.push_back("<h3>Institution/Privacy</h3><p>This disk was created by: " + HtmlEscape(InstitutionText) +
                         "</p>");
        index_.push_back("<h3>Information</h3><p>This is a simple presentation of the CD content</p>");
        // ViewerLink, like ManualFile and ReadmeFile, goes through q and not ql, so its letters
        // stay as the caller wrote them.
        if (!ViewerLink.empty())
            index_.push_back("<p>Click <a href=" + q(ViewerLink) +
                             ">here</a> in order to start the on-CD DICOM viewer, if you want to use advanced "
                             "visualization technique.</p>");
        index_.push_back("<p></p>");
        if (!ManualFile.empty())
            index_.push_back("<p>A manual in PDF format is available <a href=" + q(ManualFile) + ">here.</a></p>");
        index_.push_back("<table style=\"text-align: left; width: 987px; height: 7px;\"");
        index_.push_back("border=\"1\" cellpadding=\"2\" cellspacing=\"2\">");
        index_.push_back("<tbody>");
        // SaveIndexPage searches for the words of this row to place its summary, so the two texts
        // must change together.
        index_.push_back("<tr><td><b>Begin of Patient CD Content</b></td></tr></tbody></table><br />");
    }
    common(manifest_);
    manifest_.push_back(kHead);
    manifest_.push_back("<title>Manifest of Importable Data</title>");
    manifest_.push_back("</head>");
    manifest_.push_back("<body>");
    indexFile_ = indexFile;
    patients_ = studies_ = seriesCount_ = objects_ = 0;
    // -1 means that no index line is waiting for its text.
    pendingLine_ = -1;
    pendingText_.clear();
}

// Keeps the name and birth date for the headings of study and series pages, so it has to run
// before those are begun. The tags opened in the first line are closed in the ones after it, so
// these lines must stay together.
void THtmlPageClass::AddPatientSection(const std::string& name, const std::string& birthDate) {
    index_.push_back("<p><b>Patient: <font color=\"#000000\" size=\"6\"> " + HtmlEscape(name));
    index_.push_back(",(" + HtmlEscape(birthDate) + ")</font><font color=\"#0000FF\">");
    index_.push_back("</font></b></p>");
    index_.push_back("<p><b><font color=\"#000000\"><i>Studies:</i></font></b></p>");
    patientName_ = name;
    birthDate_ = birthDate;
    ++patients_;
    // Here q supplies visible quotation marks around the name, not an attribute value.
    manifest_.push_back("<p><b>Patient with name " + q(name) + ", date of birth " + HtmlEscape(birthDate) + "</b></p>");
}

// Fills the placeholder in the index line of the latest study. The modalities arrive through
// SetEntryText only after that line is written, so this runs when the next study begins or the
// index is saved. Without a waiting line it does nothing.
void THtmlPageClass::ResolveEntryText() {
    if (pendingLine_ < 0 || pendingLine_ >= static_cast<int>(index_.size())) return;
    std::string& line = index_[static_cast<size_t>(pendingLine_)];
    const std::string mark = "[REPLACE]";
    const size_t at = line.find(mark);
    // With modalities CT and MR and the text "Abdomen", the link reads "CT/MR Abdomen".
    if (at != std::string::npos) line.replace(at, mark.size(), HtmlEscape(modalityList_ + " " + pendingText_));
    pendingLine_ = -1;
}

// Finishes the previous study first: ResolveEntryText still needs the old pendingText_ and
// modalityList_, which are replaced and emptied below. SetEntryText calls for this study must
// therefore follow this one.
void THtmlPageClass::AddStudyEntry(const std::string& text, const std::string& link) {
    ResolveEntryText();
    index_.push_back("<p><font color=\"#0000FF\" size=\"5\"><b><a href=" + ql(link) + ">[REPLACE]</a></b></font></p>");
    pendingLine_ = static_cast<int>(index_.size()) - 1;
    pendingText_ = text;
    studyText_ = text;
    ++studies_;
    manifest_.push_back("<p><u>" + HtmlEscape(text) + "</u></p>");
    // Cuts the link at its first dot, so "IHE_PDI/ST1.HTM" gives the folder "IHE_PDI/ST1", from
    // which AddImageEntry builds object paths. A link without a dot is taken whole.
    studyFolder_ = link.substr(0, link.find('.'));
    modalityList_.clear();
}

// An empty studyText keeps the text from AddStudyEntry. pageFile is only remembered here, as the
// name to use when SaveStudyPage is given none.
void THtmlPageClass::BeginStudyPage(const std::string& pageFile, const std::string& studyText) {
    study_.clear();
    if (!studyText.empty()) studyText_ = studyText;
    studyFile_ = pageFile;
    common(study_);
    study_.push_back(kHead);
    study_.push_back("<title>Study Page</title>");
    study_.push_back("</head>");
    study_.push_back("<body>");
    if (!BannerFile.empty())
        study_.push_back("<p><img src=" + ql(BannerFile) +
                         " border=\"0\"  width=\"1024\" height=\"141\" alt=\"Banner Image\" /></p>");
    study_.push_back("<p><b><font size=\"3\">Patient CD</font></b></p>");
    study_.push_back("<p><b><font color=\"#000000\" size=\"6\">" + HtmlEscape(patientName_));
    study_.push_back(HtmlEscape(birthDate_) + "</font><font color=\"#0000FF\">");
    study_.push_back("</font></b></p>");
    study_.push_back("<p><b><font color=\"#000000\"><i>Study: " + HtmlEscape(studyText_) + "</i></font></b></p>");
}

// The heading takes the series text that AddSeriesEntry left, so the series must be entered on the
// study page before its own page is begun. Image numbers start again at 1 on each series page.
void THtmlPageClass::BeginSeriesPage(const std::string& pageFile) {
    series_.clear();
    common(series_);
    series_.push_back(kHead);
    series_.push_back("<title>Study Page</title>");
    series_.push_back("</head>");
    series_.push_back("<body>");
    if (!BannerFile.empty())
        series_.push_back("<p><img src=" + ql("../" + BannerFile) +
                          " border=\"0\" width=\"1024\" height=\"141\" alt=\"Banner Image\" /></p>");
    series_.push_back("<p><b><font size=\"3\">Patient CD</font></b></p>");
    series_.push_back("<p><b><font color=\"#000000\" size=\"6\">" + HtmlEscape(patientName_));
    series_.push_back(HtmlEscape(birthDate_) + "</font><font color=\"#0000FF\">");
    series_.push_back("</font></b></p>");
    series_.push_back("<p><b>Study: " + HtmlEscape(studyText_));
    series_.push_back("Series: " + HtmlEscape(seriesText_) + "</b></p>");
    imageNumber_ = 1;
    seriesFile_ = pageFile;
}

void THtmlPageClass::SetEntryText(const std::string& modality) {
    // Adding CT, MR and CT again gives "CT/MR". An empty modality is also caught here, since find
    // reports an empty text as found.
    if (modalityList_.find(modality) != std::string::npos) return;
    if (!modalityList_.empty()) modalityList_ += "/";
    modalityList_ += modality;
}

// Adds the series to the study page, not to the series page. The heading leads to link in either
// case; thumbIsLink only decides where the picture leads.
void THtmlPageClass::AddSeriesEntry(const std::string& text, const std::string& link, bool thumbIsLink, int height,
                                    int width, const std::string& imageFile) {
    study_.push_back("<p><b><a href=" + ql(link) + ">" + HtmlEscape(text) + ":</a></b></p>");
    study_.push_back("<p><a href=" + ql(thumbIsLink ? imageFile : link) + "><img src=" + ql(imageFile) +
                     " border=\"0\" width=" + q(std::to_string(width)) + " height=" + q(std::to_string(height)) +
                     " alt=" + q(imageFile) + " /></a></p>");
    seriesText_ = text;
    ++seriesCount_;
    manifest_.push_back("<p>SERIES " + HtmlEscape(text) + ", containing DICOM objects: </p>");
    // When the picture leads to the image file itself, that file is listed and counted as an
    // object here; "ST1/IM1.JPG" is listed as "DICOM/ST1/IM1". Otherwise the objects come in one
    // by one through AddImageEntry.
    if (thumbIsLink) {
        manifest_.push_back("<p><i>DICOM/" + HtmlEscape(withoutExtension(imageFile)) + "</i></p>");
        ++objects_;
    }
}

// Takes width before height, with isReport between them, while AddSeriesEntry takes height first;
// the compiler accepts swapped numbers without an error. A report gets a text link only, so both
// sizes are unused for it.
void THtmlPageClass::AddImageEntry(const std::string& imageFile, int width, bool isReport, int height) {
    const std::string n = std::to_string(imageNumber_);
    if (isReport) {
        series_.push_back("<p><b><a href=" + ql(imageFile) + "><font color=\"#0000FF\">Click here to read REPORT " + n +
                          "</font></a></b></p>");
    } else {
        series_.push_back("<p><b><a href=" + ql(imageFile) + "><font color=\"#0000FF\">Image " + n +
                          "</font></a></b></p>");
        series_.push_back("<p><a href=" + ql(imageFile) + "><img src=" + ql(imageFile) + " border=\"0\" width=" +
                          q(std::to_string(width)) + " height=" + q(std::to_string(height)) + " alt=" + q(imageFile) +
                          " /></a></p>");
    }
    ++imageNumber_;
    ++objects_;
    // Turns the page's path into that of the DICOM object: folder "IHE_PDI/ST1" and file
    // "SE1/IM1.JPG" give "IHE_PDI/ST1/SE1/IM1.JPG", listed as "DICOM/ST1/SE1/IM1". The 8 is the
    // length of "IHE_PDI/".
    std::string path = studyFolder_ + "/" + imageFile;
    const size_t at = path.find("IHE_PDI/");
    if (at != std::string::npos) path.replace(at, 8, "DICOM/");
    manifest_.push_back("<p><i>" + HtmlEscape(withoutExtension(path)) + "</i></p>");
}

// Closes the page by adding lines to it, so a second call without a new BeginSeriesPage would
// write the closing tags twice. An empty pageFile means the name given at the beginning.
bool THtmlPageClass::SaveSeriesPage(const std::string& pageFile) {
    series_.push_back("</body>");
    series_.push_back("</html>");
    return save(series_, pageFile.empty() ? seriesFile_ : pageFile);
}

bool THtmlPageClass::SaveStudyPage(const std::string& pageFile) {
    study_.push_back("</body>");
    study_.push_back("</html>");
    return save(study_, pageFile.empty() ? studyFile_ : pageFile);
}

// The last study's line is completed first: the summary inserted below shifts the later lines, and
// pendingLine_ would then point at the wrong one.
bool THtmlPageClass::SaveIndexPage(const std::string& indexFile) {
    ResolveEntryText();
    if (!indexFile.empty()) indexFile_ = indexFile;
    // One paragraph over two elements, opened in the first and closed in the second, so they must
    // be inserted together.
    const std::vector<std::string> summary = {
        "<p>This disk contains data of " + std::to_string(patients_) + " patient(s) in " + std::to_string(studies_) +
            " studie(s) of " + std::to_string(seriesCount_) + " series with " + std::to_string(objects_) +
            " referenced object(s).",
        "For a detailed list about all referenced objects click <a href=\"IHE_PDI/OBJECTS.HTM\">here</a>.</p>"};
    // Right after the opening table of the content (line 17 of a page with every link).
    size_t at = std::min<size_t>(17, index_.size());
    for (size_t i = 0; i < index_.size(); ++i)
        if (index_[i].find("Begin of Patient CD Content") != std::string::npos) {
            at = i + 1;
            break;
        }
    index_.insert(index_.begin() + static_cast<std::ptrdiff_t>(at), summary.begin(), summary.end());
    static const char* const tail[] = {
        "<table style=\"text-align: left; width: 987px; height: 7px;\"",
        "border=\"1\" cellpadding=\"2\" cellspacing=\"2\">",
        "<tbody>",
        "<tr><td><b>End of Content</b></td></tr></tbody></table><br />",
        "<h3>System requirements</h3>",
        "<p>Windows 2000/XP/Vista.</p>",
        "<p>Standard Web browser like Internet Explorer or Firefox.</p>",
        "<p>Minimum hardware requirements for Microsoft(r) Windows(r) 2000 and XP:</p>",
        "<p>(see Microsoft(r) Windows(r) 2000 and XP hardware requirements)</p>",
        "<p>* PC with 300 MHz or higher processor clock speed recommended;  (single or dual processor system);* "
        "Intel   Pentium/Celeron family, or AMD K6/Athlon/Duron family, or compatible processor recommended</p>",
        "<p>* at least 64 MB of RAM (64MB of free RAM recommended)</p>",
        "<p>* XGA (1024 x 768) or higher-resolution video adapter; 24 bit or 32bit color or at least 8 bit gray "
        "output</p>",
        "<p>* CD-ROM or DVD-ROM drive</p>",
        "<p>* Keyboard and Mouse or compatible pointing device</p>",
        "<p>----------------------------------------------------------</p>",
        "<p>Minimum hardware requirements for Microsoft(r) Windows(r) Vista:</p>",
        "<p>(see Microsoft(r) Windows(r) Vista hardware requirements)</p>",
        "<p>* 1 GHz 32-bit (x86) or 64-bit (x64) processor</p>",
        "<p>* 512 MB of RAM (64MB of free RAM recommended)</p>",
        "<p>* Support for DirectX 9 graphics and 32 MB of graphics memory;</p>",
        "<p>XGA 1024 x 768 or higher-resolution video adapter; 24 bit or 32bit color or at least 8 bit gray output</p>",
        "<p>* CD-ROM or DVD-ROM drive</p>",
        "<p>* Keyboard and Mouse or compatible pointing device</p>",
        "<p>----------------------------------------------------------</p>",
    };
    for (const char* l : tail) index_.push_back(l);
    if (!ReadmeFile.empty()) {
        index_.push_back("<h3>README File</h3>");
        index_.push_back("<p>For technical details about this disk and contact information,");
        index_.push_back("click <a href=" + q(ReadmeFile) + ">here</a>.</p>");
    }
    // The closing tags must remain the last two elements, one tag each: BeginIndexPage drops
    // exactly two lines to continue a saved page.
    static const char* const end[] = {
        "<h3>Disclaimer</h3>",
        "<p>The data is for demonstration purpose only and not intended for diagnostic imaging.</p>",
        "</body>",
        "</html>",
    };
    for (const char* l : end) index_.push_back(l);
    return save(index_, indexFile_);
}

// The index links to "IHE_PDI/OBJECTS.HTM", so fileName has to lead to that file for the link to
// work; save changes the case of the name but not the folder.
bool THtmlPageClass::SaveObjectsPage(const std::string& fileName) {
    manifest_.push_back("</body>");
    manifest_.push_back("</html>");
    return save(manifest_, fileName);
}

}  // namespace varkon::core
