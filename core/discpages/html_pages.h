#pragma once
// The XHTML pages of a patient disc: an index of the whole disc, one page per study, one per
// series with a picture of every image, and the manifest of the importable objects. The pages
// are built in memory while the disc is walked and saved when their part of the walk ends.
#include <string>
#include <vector>

namespace varkon::core {

// "&", "<", ">" and '"' as entities, so that data from the objects (names, descriptions) can
// neither break the XHTML nor add markup to a page shown in a browser; C0 control bytes other
// than TAB, LF and CR, which no XML page may hold, are dropped, and a byte that is no part of
// a UTF-8 character becomes "?".
std::string HtmlEscape(const std::string& text);

// Every text handed to the pages is UTF-8, and the pages are written and declared in UTF-8.
class THtmlPageClass {
public:
    // The files the pages link to, relative to the disc root; a page leaves out the link (and the
    // picture) of a file that is empty here, so that no link of a disc leads nowhere.
    std::string BannerFile;       // "BANNER.JPG", in IHE_PDI/
    std::string ViewerLink;       // the disc viewer
    std::string ManualFile = "MANUAL.PDF";
    std::string ReadmeFile = "README.TXT";
    std::string InstitutionText;  // shown on the index page

    void BeginIndexPage(const std::string& indexFile);
    void AddPatientSection(const std::string& name, const std::string& birthDate);
    void AddStudyEntry(const std::string& text, const std::string& link);
    void BeginStudyPage(const std::string& pageFile, const std::string& studyText);
    void BeginSeriesPage(const std::string& pageFile);
    void SetEntryText(const std::string& modality);
    // The date text of the current study entry, when the study had none at AddStudyEntry.
    void SetStudyDateText(const std::string& text) { pendingText_ = text; }
    void AddSeriesEntry(const std::string& text, const std::string& link, bool thumbIsLink, int height, int width,
                        const std::string& imageFile);
    void AddImageEntry(const std::string& imageFile, int width, bool isReport, int height);
    // Each save writes under the given name (or the one of its begin call) in upper case; false
    // when the file could not be written.
    bool SaveSeriesPage(const std::string& pageFile = {});
    bool SaveStudyPage(const std::string& pageFile = {});
    bool SaveIndexPage(const std::string& indexFile = {});
    bool SaveObjectsPage(const std::string& fileName);
    void ResolveEntryText();

    const std::vector<std::string>& IndexLines() const { return index_; }
    const std::vector<std::string>& StudyLines() const { return study_; }
    const std::vector<std::string>& SeriesLines() const { return series_; }
    const std::vector<std::string>& ManifestLines() const { return manifest_; }

private:
    std::string patientName_, birthDate_, studyText_, seriesText_;
    std::string indexFile_, studyFile_, seriesFile_;
    int imageNumber_ = 1;
    std::vector<std::string> index_, study_, series_, manifest_;
    int patients_ = 0, studies_ = 0, seriesCount_ = 0, objects_ = 0;
    std::string studyFolder_;
    std::string modalityList_;
    int pendingLine_ = -1;
    std::string pendingText_;
};

}  // namespace varkon::core
