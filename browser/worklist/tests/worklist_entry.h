#pragma once
// Worklist entries for DCMTK's wlmscpfs and the worklist browser used as a person uses it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "browser/worklist/worklist_browser.h"
#include "platform/process.h"
#include "platform/testing/next_modal.h"

namespace varkon::testing {

// One scheduled procedure step of one patient, made with dump2dcm; its texts are given as the
// bytes of the set `charset` declares ("" declares none).
struct WorklistEntry {
    std::string charset, name, id, birth, sex, accession, uid, description;
};

inline void WriteWorklistEntry(const std::filesystem::path& file, const WorklistEntry& e) {
    const std::string dump = (e.charset.empty() ? "" : "(0008,0005) CS [" + e.charset + "]\n") +
                             "(0008,0050) SH [" + e.accession + "]\n(0010,0010) PN [" + e.name +
                             "]\n(0010,0020) LO [" + e.id + "]\n(0010,0030) DA [" + e.birth + "]\n(0010,0040) CS [" +
                             e.sex + "]\n(0020,000d) UI [" + e.uid +
                             "]\n(0032,1032) PN [Ref^Doc]\n(0032,1060) LO [Hand x-ray]\n(0040,0100) SQ\n(fffe,e000) -\n"
                             "(0008,0060) CS [CR]\n(0040,0001) AE [STATION1]\n(0040,0002) DA [20240105]\n"
                             "(0040,0003) TM [0900]\n(0040,0007) LO [" + e.description +
                             "]\n(0040,0009) SH [SPS1]\n(fffe,e00d) -\n(fffe,e0dd) -\n(0040,1001) SH [RP1]\n";
    std::ofstream(file.string() + ".dump", std::ios::binary) << dump;
    const auto r = platform::runProcess({"dump2dcm", file.string() + ".dump", file.string()}, std::chrono::seconds(30));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::filesystem::remove(file.string() + ".dump");
}

// Runs `fn` on the modal dialog named `name` once it shows.
inline void onNextDialog(std::function<void(QWidget*)> fn, const char* name) {
    varkon::testing::OnNextModal(std::move(fn), name);
}

// Shows the worklist browser as the forms do; as a person would, types the patient ID, clicks
// "Suchen", picks the one row found and clicks its take-over button. The selection, or an empty one when the
// browser closed without a pick.
inline core::TStudyInfo PickWorklistEntryById(browser::TWorklistBrowserForm& b, const std::string& id) {
    const QString typed = QString::fromStdString(id);
    onNextDialog(
        [typed](QWidget* w) {
            auto* form = static_cast<browser::TWorklistBrowserForm*>(w);
            form->PatIDEdit->setText(typed);
            QTest::mouseClick(form->SearchBtn, Qt::LeftButton);
            ASSERT_EQ(form->Model->rowCount(), 1);
            form->WorklistTree->setCurrentIndex(form->Model->index(0, 0));
            QTest::mouseClick(form->Button2, Qt::LeftButton);
        },
        "WorklistBrowserForm");
    if (b.exec() != QDialog::Accepted) return {};
    return b.WorklistSelection;
}

}  // namespace varkon::testing
