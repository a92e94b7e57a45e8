#include "viewer/other_studies.h"

#include <QAction>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "controls/widgets/imagelist.h"
#include "index/dates.h"
#include "core/helpers/record_sorts.h"
#include "core/localdb/local_search.h"
#include "core/localdb/pacs_database.h"
#include "core/netclient/net_client.h"
#include "core/processlog/form/process_log_form.h"
#include "imageio/object_texts.h"
#include "platform/dicom_text.h"
#include "platform/text1252.h"
#include "viewer/viewer_form.h"

namespace varkon::viewer {

namespace fs = std::filesystem;

namespace {

constexpr int kWidths[] = {100, 60, 100, 230, 100};
const char* const kHeadings[] = {"Modality", "Status", "Study Date", "Description", "Accession No."};

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

QString q(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }

std::string cellText(const core::TStudyInfo& s, int column) {
    switch (column) {
    case 0: return s.ModalitiesInStudy;
    case 1: return " ";
    case 2: return s.StudyDate;
    case 3: return s.StudyDescription;
    case 4: return s.AccessionNumber;
    default: return {};
    }
}

// A cell as a person reads it: the description and the accession number as the node's answer
// spells them (every letter), the rest from the record.
QString shownText(const core::TStudyInfo& s, int column) {
    const std::string* own = column == 3 ? &s.Own.StudyDescription : column == 4 ? &s.Own.AccessionNumber : nullptr;
    return own && !own->empty() ? QString::fromStdString(*own) : q(cellText(s, column));
}

std::string sortKey(const core::TStudyInfo& s, int column) {
    switch (column) {
    case 0: return upper(s.ModalitiesInStudy);
    case 2: return core::ConvertDate(s.StudyDate, 1);
    case 3: case 4: return shownText(s, column).toUpper().toStdString();
    default: return {};
    }
}

}  // namespace

// ---- the model ------------------------------------------------------------------------------

TOtherStudiesModel::TOtherStudiesModel(TViewerForm& viewer, const core::TarrStudyInfo& studies, QObject* parent)
    : QAbstractTableModel(parent), viewer_(viewer), studies_(studies) {
    for (const char* h : kHeadings) headings_ << h;
}

int TOtherStudiesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }
int TOtherStudiesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

void TOtherStudiesModel::Reset(int rows) {
    beginResetModel();
    rows_ = rows;
    endResetModel();
}

int TOtherStudiesModel::StatusIcon(const core::TStudyInfo& s) {
    // As the browser's study list marks its rows: later rules win.
    int i = -1;
    if (s.Local) i = 3;
    if (s.Locked) i = 4;
    if (s.Read) i = 30;
    if (s.Read && s.Locked) i = 36;
    return i;
}

QString TOtherStudiesModel::StatusText(const core::TStudyInfo& s) {
    if (s.Read && s.Locked) return "read, locked";
    if (s.Read) return "read";
    if (s.Locked) return "locked";
    if (s.Local) return "local";
    return {};
}

int TOtherStudiesModel::ModalityIcon(const std::string& m) {
    if (m == "CT" || m == "NM") return 10;
    if (m == "US" || m == "IVUS" || m == "CD" || m == "DD") return 11;
    if (m == "XA" || m == "RF" || m == "DX" || m == "CR") return 12;
    if (m == "MR") return 13;
    if (m.empty()) return 9;
    if (m == "SR") return 6;
    return -1;
}

QVariant TOtherStudiesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.parent().isValid() || index.row() >= rows_ || size_t(index.row()) >= studies_.size())
        return {};
    const core::TStudyInfo& s = studies_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole: return shownText(s, index.column());
    case Qt::DecorationRole:
        if (index.column() == 0 || index.column() == 1)
            if (auto* images = viewer_.Host().SmallImages()) {
                const int i = index.column() == 0 ? ModalityIcon(s.ModalitiesInStudy) : StatusIcon(s);
                const QImage img = i >= 0 && i < images->Count() ? images->GetBitmap(i) : QImage();
                if (!img.isNull()) return QPixmap::fromImage(img);
            }
        return {};
    case Qt::ToolTipRole:
        if (index.column() == 1) {
            const QString t = StatusText(s);
            if (!t.isEmpty()) return t;
        }
        return {};
    case Qt::SizeHintRole: return QSize(kWidths[index.column()], 34);
    default: return {};
    }
}

QVariant TOtherStudiesModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headings_.size()) return headings_[section];
    return {};
}

bool TOtherStudiesModel::setHeaderData(int section, Qt::Orientation o, const QVariant& value, int role) {
    if (o != Qt::Horizontal || (role != Qt::EditRole && role != Qt::DisplayRole) || section < 0 || section >= headings_.size())
        return false;
    headings_[section] = value.toString();
    emit headerDataChanged(o, section, section);
    return true;
}

// ---- the list and the query -----------------------------------------------------------------

TOtherStudies::TOtherStudies(TViewerForm& viewer) : QObject(&viewer), viewer_(viewer) {
    QTreeView* tree = viewer.ViewerQueryTree;
    Model = new TOtherStudiesModel(viewer, OtherStudies, this);
    tree->setModel(Model);
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setFixedSize(591, 240);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont font("Arial", 12);
    font.setBold(true);
    tree->setFont(font);
    QHeaderView* header = tree->header();
    header->setSectionsClickable(true);
    header->setHighlightSections(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setStretchLastSection(false);
    for (int c = 0; c < 5; ++c) header->resizeSection(c, kWidths[c]);
    noData_ = new QLabel("No Data", tree->viewport());
    noData_->setObjectName("NoDataLabel");
    noData_->setAlignment(Qt::AlignCenter);
    noData_->setGeometry(0, 40, 591, 34);
    viewer.QueryTreePanel->adjustSize();

    connect(header, &QHeaderView::sectionClicked, this, [this](int c) { ViewerQueryTreeHeaderClick(c); });
    connect(tree, &QTreeView::doubleClicked, this, [this] {
        try {
            ViewerQueryTreeDblClick();
        } catch (const std::exception& e) {
            viewer_.LogDebugLines("ViewerQueryTreeDblClick", e);
        }
    });
    connect(viewer.CloseQueryBtn, &QPushButton::clicked, this, [this] { CloseQueryBtnClick(); });
}

void TOtherStudies::QueryForOtherStudies(const std::string& nodeText) {
    TViewerHost& host = viewer_.Host();
    OtherStudies.assign(1, core::TStudyInfo{});
    // The empty list's own words, as the language file gave them, until a node is not answering.
    if (noDataText_.isEmpty()) noDataText_ = noData_->text();
    noData_->setText(noDataText_);
    core::TStudyInfo current;
    const int tab = viewer_.SelectedTab() < 0 ? 0 : viewer_.SelectedTab();
    viewer_.TabStudy(tab, current);
    // The key is the patient ID as the tab's objects hold it: the record's 8-bit text has "?"
    // for a letter it lacks, and "?" is a wildcard that would make strangers' studies this
    // patient's. An ID with such letters goes in UTF-8.
    std::string patientId, refusal;
    PatientIdKey(tab, current.PatientID, patientId, refusal);
    if (!refusal.empty()) {
        Model->Reset(0);
        viewer_.LogLine("ViewerForm", platform::utf8ToCp1252(refusal));
        viewer_.LastNotice = platform::utf8ToCp1252(refusal);
        if (viewer_.ShowMessage) viewer_.ShowMessage(QString::fromStdString(refusal));
    } else if (!patientId.empty()) {
        // A query without a patient ID would match every patient: strangers' studies are no
        // other studies of this patient, so nothing is asked.
        core::TStudyInfo keys;
        keys.PatientID = platform::utf8ToCp1252(patientId);
        if (!platform::CharactersBeyond1252(patientId).empty()) keys.Own.PatientID = patientId;
        std::string hostName, port, called;
        host.GetDicomNodeHost(nodeText, hostName);
        host.GetDicomNodePort(nodeText, port);
        host.GetDicomNodeAETitle(nodeText, called);
        // The index lines rather than the bare UIDs, so that the results also carry the read and
        // locked marks the Status column shows.
        std::vector<std::string> lines;
        host.ViewerDatabase().GetStudyIndexLines(lines);
        const core::TextList flags = core::LocalFlagList(lines);
        // The query runs while the windows answer; its log lines reach the process log only
        // while the person waits for it.
        auto log = std::make_shared<core::TWaitLogView>(host.ProcessLog());
        struct Answer {
            core::TdcmNetClass client;
            core::TarrStudyInfo studies{core::TStudyInfo{}};
        };
        Answer answer;
        const std::string own = host.OwnAETitle();
        const bool network = core::LogDicomCommunication.load();
        const bool answered = core::AskNode<Answer>(host.NodeWait(), nodeText, [=] {
            Answer a;
            a.client.LogView = log.get();
            a.client.LogNetwork = network;
            a.client.Host = hostName;
            a.client.Port = port;
            a.client.SetCalledAET(called);
            a.client.SetCallingAET(own);
            a.client.SourceName = nodeText;
            a.studies.assign(1, core::TStudyInfo{});
            a.client.FindStudies(keys, a.studies, flags);
            a.client.LogView = nullptr;
            return a;
        }, answer);
        log->Close();
        if (answered) {
            OtherStudies = std::move(answer.studies);
            core::UnmarkPartialStudies(host.ViewerDatabase(), OtherStudies);  // partial studies are no local ones
            const int rows = int(OtherStudies.size()) - 1;
            Model->Reset(rows);
            if (SortColumn < 0) SortColumn = 2;
            sortBy(SortColumn, false);
            host.BtnTransDisabledExit(answer.client);
        } else {
            // Where the empty list says so, the node the person did not wait for is named.
            Model->Reset(0);
            noData_->setText(QString::fromStdString(host.NodeNotAnswering(nodeText)));
        }
    } else {
        Model->Reset(0);
        viewer_.LogLine("ViewerForm", "The study of the tab has no patient ID: no other studies are asked for.");
    }
    noData_->setVisible(Model->rowCount() == 0);
}

QString TOtherStudies::messageLine(int i) const {
    // Read as shown: the language file has replaced the viewer's lines by then.
    return viewer_.Messages ? viewer_.Messages->toPlainText().split('\n').value(i) : QString();
}

void TOtherStudies::PatientIdKey(int tab, const std::string& listed, std::string& key, std::string& refusal) const {
    key.clear();
    refusal.clear();
    // The first object of the tab that can be read; a frame or a report rendition stands for
    // its object's file.
    const TViewerSeriesTable& table = viewer_.ViewerSeriesTable();
    for (int series = 0; series < TViewerSeriesTable::kSeries; ++series)
        for (std::string file : table.Files(tab, series)) {
            if (const size_t frame = file.find("#FRM"); frame != std::string::npos) file.erase(frame);
            fs::path path(file);
            if (upper(path.extension().string()) == ".HTM") path.replace_extension(".dcm");
            std::vector<imageio::ObjectText> texts;
            std::error_code ec;
            if (!fs::is_regular_file(path, ec) || !imageio::ReadSourceTexts(path.string(), texts)) continue;
            key = imageio::ObjectTextValue(texts, 0x0010, 0x0020);
            return;
        }
    // No object to read: the record's text, unless it has a wildcard the ID may not have had.
    std::string wild;
    for (const char c : listed)
        if ((c == '?' || c == '*') && wild.find(c) == std::string::npos) wild += wild.empty() ? std::string(1, c) : std::string(" ") + c;
    if (wild.empty())
        key = platform::cp1252ToUtf8(listed);
    else
        refusal = messageLine(9)
                      .arg(QString::fromStdString(platform::cp1252ToUtf8(listed)), QString::fromStdString(wild))
                      .toStdString();
}

void TOtherStudies::sortBy(int column, bool ascending) {
    SortColumn = column;
    Ascending = ascending;
    viewer_.Host().SetSortDescending(!ascending);
    viewer_.ViewerQueryTree->header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    const int n = int(OtherStudies.size()) - 1;
    if (n <= 0) return;
    std::vector<core::TSISortRecord> records;
    records.reserve(size_t(n));
    for (int i = 0; i < n; ++i) records.push_back({sortKey(OtherStudies[size_t(i)], column), OtherStudies[size_t(i)]});
    core::SortStudyInfoRecords(records, n - 1);
    for (int i = 0; i < n; ++i)
        OtherStudies[size_t(i)] = std::move(records[size_t(ascending ? i : n - 1 - i)].Study);
    Model->Reset(n);
}

void TOtherStudies::ViewerQueryTreeHeaderClick(int column, Qt::MouseButton button) {
    if (button != Qt::LeftButton || column < 0 || column > 4) return;
    const bool ascending = SortColumn == column ? !Ascending : true;
    sortBy(column, ascending);
}

void TOtherStudies::ViewerQueryTreeDblClick() {
    const QModelIndex at = viewer_.ViewerQueryTree->currentIndex();
    if (!at.isValid() || at.row() >= int(OtherStudies.size()) - 1) return;
    core::TStudyInfo copy = OtherStudies[size_t(at.row())];
    copy.Local = true;
    TViewerHost& host = viewer_.Host();
    const size_t index = host.ViewerStudies()->with([&](core::TarrStudyInfo& s) {
        s.push_back(std::move(copy));
        return s.size() - 1;
    });
    // The refresh tick adds the tab and starts the move from the study's node.
    host.ViewerTabs().push_back(std::to_string(index));
}

void TOtherStudies::CloseQueryBtnClick() { viewer_.QueryTreePanel->hide(); }

void TOtherStudies::OpenNodePopup(QMenu* popup, const QPoint& at) {
    if (!popup) {
        // No node list to choose from: the request ends here.
        viewer_.OtherStudiesRequest = false;
        return;
    }
    if (watched_ != popup) {
        watched_ = popup;
        // A choice runs while the popup closes; the flag is cleared after it, so only a close
        // without a choice leaves it cleared here.
        connect(popup, &QMenu::aboutToHide, this, [this] {
            QTimer::singleShot(0, this, [this] { viewer_.OtherStudiesRequest = false; });
        });
    }
    popup->popup(at);
}

void TViewerForm::QueryForOtherStudies(const std::string& nodeName) { otherStudies_->QueryForOtherStudies(nodeName); }

bool OtherStudiesPopupClick(TViewerForm& viewer, const std::string& nodeText) {
    if (!viewer.OtherStudiesRequest) return false;
    viewer.QueryTreePanel->move(viewer.QueryTreePanel->x(), viewer.SeriesScrollBox->height() + 40);
    viewer.QueryTreePanel->show();
    viewer.QueryTreePanel->raise();
    try {
        viewer.OtherStudiesPart()->QueryForOtherStudies(nodeText);
    } catch (const std::exception& e) {
        viewer.LogDebugLines("QueryForOtherStudies", e);
    }
    viewer.OtherStudiesRequest = false;
    return true;
}

}  // namespace varkon::viewer
