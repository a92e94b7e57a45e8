#include "browser/search/study_search.h"

#include <algorithm>
#include <cctype>

#include "core/helpers/dates.h"
#include "core/helpers/record_sorts.h"
#include "core/index/index_files.h"
#include "core/localdb/local_search.h"
#include "core/localdb/pacs_database.h"
#include "core/netclient/net_client.h"

namespace varkon::browser {

using core::TarrStudyInfo;
using core::TStudyInfo;

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// A local date text as YYYYMMDD, empty when it is no date.
std::string dicomDate(const std::string& local) {
    std::string d = core::ConvertDate(local, 1);
    const bool ok = d.size() == 8 && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    return ok ? d : std::string();
}

}  // namespace

std::string ModalityFilterText(const TSearchPanel& panel) {
    std::string text;
    if (!panel.ModalityFilterOn) return text;
    for (size_t i = 0; i < kModalityCaptions.size(); ++i) {
        if (!panel.Modalities[i]) continue;
        if (!text.empty()) text += '\\';
        text += kModalityCaptions[i];
    }
    return text;
}

TStudyInfo BuildQueryRecord(const TSearchPanel& panel) {
    TStudyInfo q;
    if (!panel.PatientName.empty()) q.PatientName = panel.PatientName + "*";
    q.PatientID = panel.PatientID;
    if (panel.BirthDateOn) q.PatientBirthDate = core::ConvertDate(panel.BirthDate, 1);
    if (panel.FromOn && panel.ToOn)
        q.StudyDate = core::ConvertDate(panel.FromDate, 1) + "-" + core::ConvertDate(panel.ToDate, 1);
    else if (panel.FromOn)
        q.StudyDate = core::ConvertDate(panel.FromDate, 1) + "-";
    else if (panel.ToOn)
        q.StudyDate = "-" + core::ConvertDate(panel.ToDate, 1);
    q.StudyInstanceUID = panel.StudyUID;
    if (!panel.ReferringPhysician.empty()) q.ReferringPhysicianName = panel.ReferringPhysician + "*";
    q.AccessionNumber = panel.AccessionNumber;
    return q;
}

bool PanelHasNoFilter(const TSearchPanel& p) {
    return p.PatientID.empty() && p.PatientName.empty() && p.ReferringPhysician.empty() &&
           p.AccessionNumber.empty() && p.StudyDescription.empty() && p.StudyUID.empty() && !p.BirthDateOn &&
           !p.FromOn && !p.ToOn && !p.ModalityFilterOn;
}

core::TextList BuildLocalFlagList(const std::vector<std::string>& lines) { return core::LocalFlagList(lines); }

size_t SearchLocalIndex(core::TpacsDatabaseClass& db, const TSearchPanel& panel, int maxStudies,
                        TarrStudyInfo& list) {
    core::EnsureOpenSlot(list);
    if (db.DatabaseRoot.empty()) return 0;
    TStudyInfo q = BuildQueryRecord(panel);
    q.ModalitiesInStudy = ModalityFilterText(panel);
    q.StudyDescription = panel.StudyDescription + "*";
    std::vector<std::string> uids;
    core::FindLocalStudies(db, q, uids);
    if (maxStudies >= 0 && uids.size() > size_t(maxStudies)) uids.resize(size_t(maxStudies));
    list.pop_back();
    list.reserve(list.size() + uids.size() + 1);
    for (const auto& uid : uids) {
        if (!db.SetStudyInstanceUID(uid)) continue;
        const TStudyInfo& c = db.CurrentStudy;
        TStudyInfo s;
        s.PatientName = replaceAll(c.PatientName, "^", ", ");
        s.PatientID = c.PatientID;
        s.PatientBirthDate = core::ConvertDate(c.PatientBirthDate, 2);
        s.StudyDate = core::ConvertDate(c.StudyDate, 2);
        s.StudyTime = c.StudyTime;
        s.ModalitiesInStudy = c.ModalitiesInStudy;
        s.StudyInstanceUID = uid;
        s.StudyDescription = c.StudyDescription;
        s.ReferringPhysicianName = c.ReferringPhysicianName;
        s.AccessionNumber = c.AccessionNumber;
        s.Local = true;
        s.Locked = c.Locked;
        s.Read = c.Read;
        list.push_back(std::move(s));
    }
    const size_t added = uids.size();
    list.emplace_back();
    return added;
}

int SearchRemoteNodes(core::TdcmNetClass& client, const std::vector<TNodeAddress>& nodes, const TSearchPanel& panel,
                      const std::string& ownAETitle, const core::TextList& localFlags, TarrStudyInfo& list) {
    const TStudyInfo query = BuildQueryRecord(panel);
    const std::string modalities = ModalityFilterText(panel);
    core::EnsureOpenSlot(list);
    int failed = 0;
    for (const auto& node : nodes) {
        client.Host = node.Host;
        client.Port = node.Port;
        client.SetCalledAET(node.AETitle);
        client.SetCallingAET(ownAETitle);
        client.SourceName = node.Name;
        if (!panel.StudyDescription.empty()) client.DescriptionFilter = panel.StudyDescription + "*";
        client.ModalityFilter = modalities;
        if (!client.FindStudies(query, list, localFlags)) ++failed;
    }
    return failed;
}

void LoadSeriesFromIndex(core::TpacsDatabaseClass& db, TStudyInfo& study) {
    std::vector<std::string> uids;
    db.GetAllSerInstUIDs(study.StudyInstanceUID, uids);
    study.Series.clear();
    db.SetStudyInstanceUID(study.StudyInstanceUID);
    for (const auto& uid : uids) {
        core::TSeriesInfo se;
        if (db.SetSeriesInstanceUID(uid)) {
            const core::TSeriesInfo& c = db.CurrentSeries;
            se.SeriesDate = c.SeriesDate, se.SeriesTime = c.SeriesTime, se.SeriesDescription = c.SeriesDescription;
            se.BodyPartExamined = c.BodyPartExamined, se.SeriesNumber = c.SeriesNumber, se.Modality = c.Modality;
            se.ProtocolName = c.ProtocolName, se.PatientPosition = c.PatientPosition;
        }
        se.SeriesInstanceUID = uid;
        study.Series.push_back(std::move(se));
    }
    if (study.Series.empty()) study.Series.emplace_back();
}

void LoadImagesFromIndex(core::TpacsDatabaseClass& db, TStudyInfo& study, size_t series) {
    if (series >= study.Series.size()) return;
    core::TSeriesInfo& se = study.Series[series];
    se.Images.clear();
    if (db.SetStudyInstanceUID(study.StudyInstanceUID) && db.SetSeriesInstanceUID(se.SeriesInstanceUID)) {
        const std::vector<std::string> sops = db.SeriesSOPUIDs;
        for (const auto& sop : sops) {
            if (!db.SetSOPInstUID(sop)) continue;
            se.Images.push_back(db.CurrentImage);
        }
    }
    if (se.Images.empty()) se.Images.resize(2);
    core::SortImagesByNumber(se);
}

namespace {
void pointAt(core::TdcmNetClass& client, const TNodeAddress& node, const std::string& ownAETitle) {
    client.Host = node.Host;
    client.Port = node.Port;
    client.SetCalledAET(node.AETitle);
    client.SetCallingAET(ownAETitle);
    client.SourceName = node.Name;
}
}  // namespace

bool LoadSeriesFromNode(core::TdcmNetClass& client, const TNodeAddress& node, const std::string& ownAETitle,
                        TStudyInfo& study) {
    pointAt(client, node, ownAETitle);
    core::TSeriesInfo keys;
    keys.StudyInstanceUID = study.StudyInstanceUID;
    study.Series.clear();
    const bool ok = client.FindSeries(keys, study);
    core::RemoveOpenSlot(study.Series);
    for (auto& se : study.Series) se.Selected = study.Selection == core::kSelectStudy;
    core::SortSeriesByNumber(study);
    return ok;
}

bool LoadImagesFromNode(core::TdcmNetClass& client, const TNodeAddress& node, const std::string& ownAETitle,
                        TStudyInfo& study, size_t series) {
    if (series >= study.Series.size()) return false;
    pointAt(client, node, ownAETitle);
    core::TSeriesInfo& se = study.Series[series];
    core::TImageInfo keys;
    keys.StudyInstanceUID = study.StudyInstanceUID;
    keys.SeriesInstanceUID = se.SeriesInstanceUID;
    se.Images.clear();
    const bool ok = client.FindImages(keys, se);
    // Remote images carry no file name: the open slot is the one without a SOP Instance UID.
    if (!se.Images.empty() && se.Images.back().SOPInstanceUID.empty()) se.Images.pop_back();
    core::SortImagesByNumber(se);
    return ok;
}

void SortStudyList(TarrStudyInfo& list, int column, bool ascending, int statusFilter) {
    const size_t n = StudyRowCount(list);
    std::vector<core::TSISortRecord> records;
    records.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        TStudyInfo& s = list[i];
        std::string key;
        switch (column) {
            case 0: key = upper(s.ModalitiesInStudy); break;
            case 2: key = upper(s.PatientName); break;
            case 3: key = upper(s.PatientID); break;
            case 4: key = dicomDate(s.PatientBirthDate); break;
            case 5: key = dicomDate(s.StudyDate); break;
            case 6: key = upper(s.ReferringPhysicianName); break;
            case 7: key = upper(s.StudyDescription); break;
            case 8: key = upper(s.AccessionNumber); break;
            case 9: key = s.StudyTime; break;
            case 10: key = upper(s.PatientSex); break;
            default: break;
        }
        records.push_back({core::SortKey(std::move(key)), std::move(s)});
    }
    // The status column has no key: the search order stays (the sort is not stable).
    if (column >= 0 && column != 1 && n > 1) core::SortStudyInfoRecords(records, int(n) - 1);
    auto passes = [statusFilter](const TStudyInfo& s) {
        switch (statusFilter) {
            case kStatusUnread: return !s.Read;
            case kStatusRead: return s.Read;
            case kStatusLocked: return s.Locked;
            case kStatusLocal: return s.Local;
            default: return true;
        }
    };
    list.clear();
    list.reserve(n + 1);
    auto take = [&](core::TSISortRecord& r) {
        if (passes(r.Study)) list.push_back(std::move(r.Study));
    };
    if (ascending)
        for (auto& r : records) take(r);
    else
        for (auto it = records.rbegin(); it != records.rend(); ++it) take(*it);
    list.emplace_back();
}

std::string CounterText(size_t studies, int maxStudies, const std::vector<std::string>& grid) {
    auto line = [&](size_t i) { return i < grid.size() ? grid[i] : std::string(); };
    if (maxStudies >= 0 && studies == size_t(maxStudies) && studies > 0)
        return std::to_string(studies) + "+ " + line(10) + " (Limit)";
    if (studies > 1) return std::to_string(studies) + " " + line(10);
    if (studies == 1) return line(11);
    return line(12);
}

}  // namespace varkon::browser
