/*
 * Exercises the record model with googletest: the open slot, the copy modes, the lists drawn from
 * a selection, the conversion to C records and back, and an array shared by two threads. The
 * helpers image, series and study build records whose dropped or carried fields hold non-default
 * values, so a test can tell a reset field from a copied one. Each test builds its own data, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/records/study_info_class.h"
#include "core/records/zondra_records.h"

using namespace varkon::core;

namespace {

TImageInfo image(const std::string& file, const std::string& number = "1") {
    TImageInfo i;
    i.FileName = file;
    i.InstanceNumber = number;
    i.SOPInstanceUID = "1.2.3." + number;
    i.ImageOrientationPatient = "1\\0\\0\\0\\1\\0";
    i.ImagePositionPatient = "0\\0\\0";
    i.SpareInt = 9;
    i.Compressed = true;
    return i;
}

// Adds no open slot to Images, so a slot found in a copy was made by the copying code.
TSeriesInfo series(const std::string& uid, std::vector<TImageInfo> images, bool selected = false) {
    TSeriesInfo s;
    s.SeriesInstanceUID = uid;
    s.Images = std::move(images);
    s.Selected = selected;
    s.FrameOfReferenceUID = "1.9";
    return s;
}

// The name is derived from the patient argument, "A" giving "Name A". SpareInt1 and RemoteAET are
// markers that a copy has to carry along.
TStudyInfo study(const std::string& uid, const std::string& patient, uint8_t selection = 0,
                 std::vector<TSeriesInfo> s = {}) {
    TStudyInfo st;
    st.StudyInstanceUID = uid;
    st.PatientID = patient;
    st.PatientName = "Name " + patient;
    st.Selection = selection;
    st.Series = std::move(s);
    st.SpareInt1 = 5;
    st.RemoteAET = "PACS";
    return st;
}

}  // namespace

TEST(OpenSlot, ResultsFillTheSlotAndOpenANewOne) {
    TarrStudyInfo results;
    // The first call makes a slot, fills it and opens the next, giving 2 records; the later calls
    // give 3 and 4.
    for (int k = 0; k < 3; ++k) FillOpenSlot(results, study("1." + std::to_string(k), "P"));
    // An ASSERT, because results[3] below would be read out of range if the size were smaller.
    ASSERT_EQ(results.size(), 4u);
    EXPECT_TRUE(IsEmptyRecord(results[3]));
    EXPECT_EQ(results[0].StudyInstanceUID, "1.0");
    // A caller that already handed over one open slot gets the same shape.
    TarrStudyInfo given(1);
    // The record goes into the slot at index 0 and not behind it, so the size becomes 2 and not 3.
    FillOpenSlot(given, study("1.5", "P"));
    EXPECT_EQ(given.size(), 2u);
    RemoveOpenSlot(given);
    EXPECT_EQ(given.size(), 1u);
    RemoveOpenSlot(given);  // a filled record is never cut
    EXPECT_EQ(given.size(), 1u);
}

TEST(CopyStudies, ShapesOfTheThreeModes) {
    // The selections are 0, 1, 0, 2, 0, so the selected studies are not neighbours and must close
    // up in the copy.
    TarrStudyInfo src{study("1.1", "A", 0), study("1.2", "B", 1), study("1.3", "C", 0),
                      study("1.4", "D", 2), study("1.5", "E", 0)};
    TstudyInfoClass c;
    {
        c.SelectedOnly = true;
        TarrStudyInfo dest{study("9", "Z")};
        c.CopyStudies(src, dest, false);
        // Two selected studies and two empty records; the former "9" has been replaced.
        ASSERT_EQ(dest.size(), 4u);
        EXPECT_EQ(dest[0].StudyInstanceUID, "1.2");
        EXPECT_EQ(dest[1].StudyInstanceUID, "1.4");
        EXPECT_TRUE(IsEmptyRecord(dest[2]));
        EXPECT_TRUE(IsEmptyRecord(dest[3]));
        // Nothing selected: dest untouched.
        TarrStudyInfo none{study("1.1", "A")}, keep{study("9", "Z")};
        // The count of selected studies is 0, so CopyStudies returns before it touches keep.
        c.CopyStudies(none, keep, false);
        ASSERT_EQ(keep.size(), 1u);
        EXPECT_EQ(keep[0].StudyInstanceUID, "9");
    }
    c.SelectedOnly = false;
    {
        TarrStudyInfo dest{study("9", "Z")};
        c.CopyStudies(src, dest, false);
        ASSERT_EQ(dest.size(), 6u);
        EXPECT_EQ(dest[4].StudyInstanceUID, "1.5");
        EXPECT_TRUE(IsEmptyRecord(dest[5]));
    }
    {
        TarrStudyInfo dest{study("9", "Z")};
        c.CopyStudies(src, dest, true);
        ASSERT_EQ(dest.size(), 1u + 5u + 2u);
        EXPECT_EQ(dest[0].StudyInstanceUID, "9");
        EXPECT_EQ(dest[1].StudyInstanceUID, "1.1");
        EXPECT_TRUE(IsEmptyRecord(dest[7]));
        // Appending an array to itself.
        c.CopyStudies(dest, dest, true);
        // The 8 records copied include the two empty ones at the end of dest.
        EXPECT_EQ(dest.size(), 8u + 8u + 2u);
        // The copies start at index 8, the old size, so index 9 holds the copy of dest[1].
        EXPECT_EQ(dest[9].StudyInstanceUID, "1.1");
    }
}

TEST(CopyStudies, DeepCopyKeepsFlagsAndDropsGeometry) {
    // One series has images and the other none, which covers both paths of copySeries.
    TarrStudyInfo src{study("1.1", "A", 2, {series("2.1", {image("/a/1"), image("/a/2", "2")}, true),
                                            series("2.2", {})})};
    // These flags default to false, so only true values show that they were copied.
    src[0].Locked = src[0].Read = src[0].Local = true;
    TarrStudyInfo dest;
    TstudyInfoClass().CopyStudies(src, dest, false);
    const TStudyInfo& d = dest[0];
    EXPECT_TRUE(d.Locked && d.Read && d.Local);
    EXPECT_EQ(d.Selection, 2);
    EXPECT_EQ(d.SpareInt1, 5);
    EXPECT_EQ(d.RemoteAET, "PACS");
    ASSERT_EQ(d.Series.size(), 3u);          // two series + open slot
    EXPECT_TRUE(d.Series[0].Selected);
    EXPECT_EQ(d.Series[0].FrameOfReferenceUID, "");
    // Two images and the slot that copySeries adds, since the source array had none.
    ASSERT_EQ(d.Series[0].Images.size(), 3u);
    EXPECT_TRUE(d.Series[1].Images.empty());  // empty stays empty
    const TImageInfo& i = d.Series[0].Images[1];
    EXPECT_EQ(i.FileName, "/a/2");
    EXPECT_TRUE(i.Compressed);
    EXPECT_EQ(i.ImageOrientationPatient, "");
    EXPECT_EQ(i.ImagePositionPatient, "");
    EXPECT_EQ(i.SpareInt, 0);
    // The copy is independent of its source.
    dest[0].Series[0].Images[0].FileName = "changed";
    EXPECT_EQ(src[0].Series[0].Images[0].FileName, "/a/1");
}

TEST(StudyInfoClass, FileListsFollowTheSelection) {
    // The first study counts whole although none of its series is selected. The last has a
    // selected series, but its Selection of 0 keeps it out.
    TarrStudyInfo st{
        study("1.1", "A", 1, {series("2.1", {image("/1/a"), image("/1/b")}), series("2.2", {image("/1/c")})}),
        study("1.2", "A", 2, {series("2.3", {image("/2/a")}, false), series("2.4", {image("/2/b")}, true)}),
        study("1.3", "B", 2, {series("2.5", {image("/3/a")}, false)}),  // Selection 2, nothing selected
        study("1.4", "B", 0, {series("2.6", {image("/4/a")}, true)}),
    };
    TstudyInfoClass c;
    // The old entry shows that the list is emptied before it is filled.
    TextList l{"old"};
    c.GetSelectedFiles(st, l);
    EXPECT_EQ(l, (TextList{"/1/a", "/1/b", "/1/c", "/2/b"}));
    c.GetFirstFiles(st[0], l);
    EXPECT_EQ(l, (TextList{"/1/a", "/1/c"}));
    c.GetSeriesFiles(st[0].Series[0], l);
    EXPECT_EQ(l, (TextList{"/1/a", "/1/b"}));
    c.GetSelectedSeriesIndexes(st[1], l);
    // This is the place of series "2.4" within the study, not a running number among the selected
    // ones.
    EXPECT_EQ(l, (TextList{"1"}));
    c.GetAllSeriesIndexes(st[0], l);
    EXPECT_EQ(l, (TextList{"0", "1"}));
    c.ClearSelection(st);
    c.GetSelectedFiles(st, l);
    EXPECT_TRUE(l.empty());
    // Checked separately, because resetting Selection alone would already have emptied the file
    // list.
    EXPECT_FALSE(st[1].Series[1].Selected);
}

TEST(StudyInfoClass, PatientsAreDistinctAndNeedAStudyUid) {
    // The second study lacks a UID, so patient B gets no row; the third repeats patient A.
    TarrStudyInfo st{study("1.1", "A"), study("", "B"), study("1.3", "A"), study("1.4", "C")};
    st[2].PatientName = "later name";
    TarrStudyInfo p;
    TstudyInfoClass().GetPatients(st, p);
    // Rows for A and C, then the open slot.
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].PatientID, "A");
    EXPECT_EQ(p[0].PatientName, "Name A");  // first occurrence wins
    EXPECT_EQ(p[1].PatientID, "C");
    EXPECT_EQ(p[2].PatientID, "");
    EXPECT_EQ(p[0].StudyInstanceUID, "");  // only the patient fields
}

TEST(StudyInfoClass, SeriesSelectionFollowsTheStudy) {
    // Selection 2 comes first with differing flags, which must survive the call.
    TStudyInfo s = study("1", "A", 2, {series("2.1", {}, true), series("2.2", {}, false)});
    SetSeriesSelection(s);
    EXPECT_TRUE(s.Series[0].Selected);
    EXPECT_FALSE(s.Series[1].Selected);
    s.Selection = 1;
    SetSeriesSelection(s);
    EXPECT_TRUE(s.Series[0].Selected && s.Series[1].Selected);
    // Starts from series that are all selected, so 0 has to clear them actively.
    s.Selection = 0;
    SetSeriesSelection(s);
    EXPECT_FALSE(s.Series[0].Selected || s.Series[1].Selected);
}

TEST(ZondraRecords, RoundTripThroughTheCRecords) {
    TStudyInfo s = study("1.2.3", "PID");
    s.ModalitiesInStudy = "CT\\MR";
    s.AccessionNumber = "ACC";
    s.NumberOfStudyRelatedInstances = "30";
    StudyInfo* d = NewDllStudy(s);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->StudyInstanceUID, "1.2.3");
    EXPECT_STREQ(d->AccessionNumber, "ACC");
    EXPECT_EQ(d->NumberOfStudyRelatedInstances, nullptr);  // a count is the node's answer, never a key
    ZRecord_SetText(&d->NumberOfStudyRelatedInstances, "12");  // as an answer carries it
    TStudyInfo back;
    // The C record has no such field, so FromDllStudy must leave this value alone.
    back.Source = "kept";
    FromDllStudy(*d, back);
    // The record now holds the instance count besides its key fields, so it is freed with the
    // field count of an answer.
    ZRecord_Free(d, ZONDRA_STUDYINFO_ANSWER_FIELDS);
    EXPECT_EQ(back.NumberOfStudyRelatedInstances, "12");
    EXPECT_EQ(back.ModalitiesInStudy, "CT\\MR");
    EXPECT_EQ(back.PatientName, s.PatientName);
    EXPECT_EQ(back.Source, "kept");

    TImageInfo i = image("/x", "7");
    ImageInfo* di = NewDllImage(i);
    ASSERT_NE(di, nullptr);
    EXPECT_STREQ(di->ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    // NewDllImage passes a null entry for this field, so it is never set.
    EXPECT_EQ(di->ImagePosition, nullptr);
    TImageInfo ib;
    FromDllImage(*di, ib);
    ZRecord_Free(di, ZONDRA_IMAGEINFO_FIELDS);
    // Read after the C record was freed: the texts in ib are copies of their own.
    EXPECT_EQ(ib.SOPInstanceUID, "1.2.3.7");
    EXPECT_EQ(ib.ImagePositionPatient, "0\\0\\0");

    TSeriesInfo se = series("2.5", {});
    se.PatientPosition = "HFS";
    SeriesInfo* ds = NewDllSeries(se);
    TSeriesInfo sb;
    FromDllSeries(*ds, sb);
    ZRecord_Free(ds, ZONDRA_SERIESINFO_FIELDS);
    EXPECT_EQ(sb.PatientPosition, "HFS");
    EXPECT_EQ(sb.SeriesInstanceUID, "2.5");

    WorklistItem w;
    w.PatientName = "Doe^J";
    w.RequestedProcedurePriority = "HIGH";
    w.SPSStartDate = "20240101";
    TWorklistItem* dw = NewDllWorklistItem(w);
    EXPECT_STREQ(dw->SPSStartDate, "20240101");
    WorklistItem wb;
    FromDllWorklistItem(*dw, wb);
    ZRecord_Free(dw, ZONDRA_WORKLISTITEM_FIELDS);
    // Texts left unset are compared too: null and empty fields both come back as empty strings.
    EXPECT_EQ(wb, w);
}

TEST(SharedStudies, AJobFillsWhileAnotherThreadReads) {
    auto shared = std::make_shared<SharedStudies>(TarrStudyInfo{study("1", "A", 1)});
    // The thread holds its own shared_ptr, so the array's owner lives as long as the job uses it.
    std::thread job([shared] {
        for (int k = 0; k < 300; ++k)
            shared->with([&](TarrStudyInfo& a) { FillOpenSlot(a[0].Series, series("2." + std::to_string(k), {})); });
    });
    size_t last = 0;
    for (int k = 0; k < 300; ++k) {
        // A snapshot is a separate copy, so the checks below need no lock. Early ones may hold no
        // series yet, as the study starts without any.
        TarrStudyInfo now = shared->snapshot();
        // Every view is whole: filled records followed by exactly one open slot.
        if (!now[0].Series.empty()) {
            EXPECT_TRUE(IsEmptyRecord(now[0].Series.back()));
            // The job only adds series, so a later snapshot can never be shorter than an earlier
            // one.
            EXPECT_GE(now[0].Series.size(), last);
            last = now[0].Series.size();
        }
    }
    // Joined before the final count, so all 300 series are in; with the open slot that makes 301.
    job.join();
    EXPECT_EQ(shared->snapshot()[0].Series.size(), 301u);
}
