#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "controls/widgets/pubstrgrid.h"
#include "index/dates.h"
#include "core/helpers/dialog_hooks.h"
#include "core/netjobs/net_job.h"
#include "core/settings/settings.h"
#include "core/translate/translation.h"
#include "exchange/mail/forms/mail_forms.h"
#include "exchange/mail/tests/mail_servers.h"
#include "exchange/media/tests/disc_fixtures.h"
#include "platform/ini.h"
#include "platform/text1252.h"
#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"

using namespace varkon::exchange::mail;
using namespace varkon::core;
namespace fs = std::filesystem;
using varkon::exchange::mail::testing::Servers;

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class MailForms : public ::testing::Test {
protected:
    varkon::testing::TempDir dir{"mailforms"};
    std::vector<std::string> notices;
    bool answer = false;
    void SetUp() override {
        SetShortDateFormat("dd.MM.yyyy");
        SetInformationHook([this](const std::string& t) { notices.push_back(t); });
        SetQuestionHook([this](const std::string&, const std::string&) { return answer; });
    }
    void TearDown() override {
        SetInformationHook({});
        SetQuestionHook({});
        varkon::core::SetJobJournal({});
    }
    // The program's record of running work, kept from here to the test's end: what a close cuts
    // stays named in it.
    std::string RecordRunningJobs() {
        const std::string journal = (dir.path() / "RunningJobs.txt").string();
        varkon::core::SetJobJournal({journal, {}, {}, {}, {}});
        return journal;
    }
    std::string prog() const { return (dir.path() / "prog").string() + "/"; }
    // The receiver reading the mail of "reader" from the POP3 server on port.
    static varkon::browser::TBrowserSettings receiving(int port) {
        varkon::browser::TBrowserSettings s;
        s.PopServerName = "127.0.0.1";
        s.PopServerPort = std::to_string(port);
        s.PopServerAccount = "reader";
        s.PopServerPassword = "secret";
        return s;
    }
    // The receiver shown, the server's first mail retrieved and its attachments saved, as a
    // person does it.
    static void SaveFirstMailsAttachments(TEMailInterface& rx) {
        rx.show();
        QApplication::processEvents();
        rx.CheckMail->trigger();
        ASSERT_EQ(rx.lvHeaders->topLevelItemCount(), 1) << rx.StatusBar1Panel1->text().toStdString();
        rx.lvHeaders->setCurrentItem(rx.lvHeaders->topLevelItem(0));
        rx.RetrieveAction->trigger();
        ASSERT_TRUE(rx.BitBtn1->isVisible());
        QTest::mouseClick(rx.BitBtn1, Qt::LeftButton);
    }
    // The internal client sending as "sender" through the SMTP server on port.
    static varkon::browser::TBrowserSettings sending(int port) {
        varkon::browser::TBrowserSettings s;
        s.UseInternalEmailClient = true;
        s.SMTPServerName = "127.0.0.1";
        s.SMTPServerPort = std::to_string(port);
        s.SMTPAccount = "sender";
        s.SMTPPassword = "secret";
        s.PopMailAddress = "sender@127.0.0.1";
        return s;
    }
    // Sending without a login through the servers' plain SMTP port, the program folder made.
    varkon::browser::TBrowserSettings sendingPlain(const Servers& srv) const {
        fs::create_directories(prog());
        varkon::browser::TBrowserSettings s = sending(srv.plainSmtp);
        s.SMTPType = "None";
        return s;
    }
};

TEST_F(MailForms, AddressBookAddChangeDeleteSaveAndPick) {
    fs::create_directories(prog());
    TAddrManagerForm f(prog());
    auto* g = f.MailAddrGrid;
    ASSERT_EQ(g->RowCount(), 4);
    EXPECT_EQ(g->Cells(2, 0), "E-mail Adresse");
    g->setCells(1, 1, "Ann");
    g->setCells(2, 1, "ann@x");
    g->setCells(1, 2, "Bob");
    g->setCells(2, 2, "bob@x");
    // Two entries and row 3 empty: the next one goes into row 3, row 4 stays empty.
    f.Edit1->setText("Cid");
    f.Edit2->setText("cid@x");
    f.Button1->click();
    EXPECT_EQ(g->Cells(1, 3), "Cid");
    EXPECT_EQ(g->Cells(2, 3), "cid@x");
    EXPECT_EQ(g->RowCount(), 5);
    EXPECT_EQ(g->Cells(1, 4), "");
    EXPECT_TRUE(f.Edit1->text().isEmpty());
    // Blank fields are refused.
    f.Edit1->setText("Dan");
    f.Button1->click();
    EXPECT_EQ(notices.back(), "No blank fields allowed.");
    EXPECT_EQ(g->RowCount(), 5);
    // A name cleared with "change": the next add fills that name cell and the first empty address.
    g->setRow(2);
    f.Edit1->setText("");
    f.Edit2->setText("bob@x");
    f.Button3->click();
    EXPECT_EQ(g->Cells(1, 2), "");
    f.Edit1->setText("Eve");
    f.Edit2->setText("eve@x");
    f.Button1->click();
    EXPECT_EQ(g->Cells(1, 2), "Eve");
    EXPECT_EQ(g->Cells(2, 4), "eve@x");
    // Delete on the last (empty) row does nothing; on an entry it removes the row.
    const int rows = g->RowCount();
    g->setRow(rows - 1);
    f.Button2->click();
    EXPECT_EQ(g->RowCount(), rows);
    g->setRow(1);
    f.Button2->click();
    EXPECT_EQ(g->RowCount(), rows - 1);
    EXPECT_EQ(g->Cells(1, 1), "Eve");
    // Selecting a row then double-clicking hands its address on.
    f.MailAddrGridSelectCell(1, 2);
    EXPECT_EQ(f.Edit2->text(), "cid@x");
    f.MailAddrGridDblClick();
    EXPECT_EQ(f.SelectedAddress, "cid@x");
    f.Button4->click();  // saves emails.txt
    TAddrManagerForm again(prog());
    EXPECT_EQ(again.Addresses(), (std::vector<std::string>{"bob@x", "cid@x", "eve@x"}));
}

TEST_F(MailForms, ServerDialogCopiesTheTenSettings) {
    varkon::browser::TBrowserSettings s;
    TMailServerDialog d(s);
    d.FormShow();
    EXPECT_EQ(d.POPPort->text(), "110");
    EXPECT_EQ(d.Password->echoMode(), QLineEdit::Password);
    d.POPServer->setText("127.0.0.1");
    d.SMTPPort->setText("2525");
    d.cboAuthType->setCurrentText("None");
    d.Button2Click();
    EXPECT_EQ(s.PopServerName, "127.0.0.1");
    EXPECT_EQ(s.SMTPServerPort, "2525");
    EXPECT_EQ(s.SMTPType, "None");
}

// One local study of two objects, selected whole, and the send form's context for it.
struct OneStudyToSend {
    discfix::Store store;
    TarrStudyInfo studies{1};
    TSendMailContext context;
    // objects of side x side pixels; noise: pixels that do not compress.
    OneStudyToSend(const fs::path& dir, varkon::browser::TBrowserSettings& s, const std::string& prog, int objects = 2,
                   int side = 32, bool noise = false)
        : store(dir / "store") {
        const std::string uid = "1.2.826.0.1.3680043.2.1143.99.7";
        for (int i = 1; i <= objects; ++i) {
            const fs::path f = dir / "in" / (uid + ".1." + std::to_string(i) + ".dcm");
            fs::create_directories(f.parent_path());
            if (!discfix::makeObject(f, {.studyUid = uid, .seriesUid = uid + ".1",
                                         .sopUid = uid + ".1." + std::to_string(i), .instance = i, .rows = side,
                                         .columns = side, .noise = noise})
                     .empty() ||
                !store.add(f))
                ADD_FAILURE() << "the study could not be made";
        }
        studies[0].StudyInstanceUID = uid;
        studies[0].Local = 1;
        studies[0].Selection = kSelectStudy;
        context.Settings = &s;
        context.ViewerStudyList = &studies;
        context.SelectedStudyIndexes = {"0"};
        context.Database = store.pacs.get();
        context.ImageBoxFolder = store.box;
        context.ProgramFolder = prog;
    }
};

// A German installation sends to a server that refuses the recipient, with a login to a server
// without STARTTLS, and to one whose certificate it does not trust: each time the person reads
// why, in German, and nothing is delivered.
TEST_F(MailForms, SendFailuresAreSaidFromTheirCauseInGerman) {
    Servers srv(dir.path() / "srv");
    ASSERT_GT(srv.plainSmtp, 0);
    fs::create_directories(prog());
    fs::copy_file(VARKON_SOURCE_DIR "/Lang/DE.ini", prog() + "custom.ini");
    varkon::browser::TBrowserSettings s = sending(srv.smtp);
    s.SMTPType = "login";
    OneStudyToSend study(dir.path(), s, prog());
    study.context.MailCaFile = srv.cert.string();
    TSendMailForm send(study.context);
    TranslateComponents({&send}, varkon::platform::IniFile(prog() + "custom.ini"));
    auto sendTo = [&](const std::string& to) {
        send.show();
        QApplication::processEvents();
        send.ComboBox1->lineEdit()->clear();
        QTest::keyClicks(send.ComboBox1->lineEdit(), QString::fromStdString(to));
        notices.clear();
        QTest::mouseClick(send.Button1, Qt::LeftButton);
        send.hide();
        return notices.size() == 1 ? varkon::platform::cp1252ToUtf8(notices[0]) : std::to_string(notices.size()) + " notices";
    };
    const std::string lead = "Die E-Mail konnte nicht gesendet werden: ";
    EXPECT_EQ(sendTo("nobody@127.0.0.1"), lead + "Der Mailserver hat den Empf\u00e4nger nobody@127.0.0.1 abgelehnt (550).");
    s.SMTPServerPort = std::to_string(srv.plainSmtp);
    EXPECT_EQ(sendTo("reader@127.0.0.1"),
              lead + "Der Mailserver bietet kein STARTTLS an: Die Anmeldung ginge unverschl\u00fcsselt hinaus, darum wurde "
                     "nichts gesendet.");
    EXPECT_EQ(srv.authLog(), "");
    s.SMTPServerPort = std::to_string(srv.smtp);
    send.Context.MailCaFile.clear();
    EXPECT_EQ(sendTo("reader@127.0.0.1"),
              lead + "Das Zertifikat des Mailservers ist selbst signiert und nicht vertrauensw\u00fcrdig.");
    EXPECT_EQ(varkon::testing::filesBelow(dir.path() / "srv" / "Maildir" / "new"), 0u);
}

// A German installation: the person picks "Keine" in the SMTP dialog's authentication list with
// the keys and clicks "Annehmen". The settings file keeps the value "None", the dialog shows
// "Keine" again, and a send logs in nowhere, even on a server that offers AUTH without asking
// for it. A settings file of an earlier release holding the shown text sends the same way; a
// login goes out over TLS only, never in the clear.
TEST_F(MailForms, NoAuthenticationPickedInGermanSendsNoLogin) {
    Servers srv(dir.path() / "srv");
    ASSERT_GT(srv.plainSmtp, 0);
    fs::create_directories(prog());
    fs::copy_file(VARKON_SOURCE_DIR "/Lang/DE.ini", prog() + "custom.ini");
    fs::copy_file(VARKON_SOURCE_DIR "/Lang/EN.ini", prog() + "english.ini");
    varkon::browser::TBrowserSettings s = sending(srv.plainSmtp);

    TMailServerDialog d(s);
    d.ProgramFolder = prog();
    TranslateComponents({&d}, varkon::platform::IniFile(prog() + "custom.ini"));
    d.show();
    QApplication::processEvents();
    auto* tabs = d.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
    ASSERT_TRUE(d.cboAuthType->isVisible());
    EXPECT_EQ(d.cboAuthType->currentText(), "Anmeldung");  // the default, a login
    d.cboAuthType->setFocus();
    QTest::keyClick(d.cboAuthType, Qt::Key_Up);
    ASSERT_EQ(d.cboAuthType->currentText(), "Keine");
    QTest::mouseClick(d.Button2b, Qt::LeftButton);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(s.SMTPType, "None");
    const std::string ini = prog() + "Varkon.INI";
    ASSERT_TRUE(SaveBrowserSettings(ini, s));
    EXPECT_NE(readFile(ini).find("SMTPType=None\r\n"), std::string::npos) << readFile(ini);
    d.show();
    QApplication::processEvents();
    EXPECT_EQ(d.cboAuthType->currentText(), "Keine");
    d.hide();

    OneStudyToSend study(dir.path(), s, prog());
    study.context.MailCaFile = srv.cert.string();
    TSendMailForm send(study.context);
    auto sendOnce = [&](const std::string& type) {
        s.SMTPType = type;
        send.show();
        QApplication::processEvents();
        QTest::keyClicks(send.ComboBox1->lineEdit(), "reader@127.0.0.1");
        notices.clear();
        QTest::mouseClick(send.Button1, Qt::LeftButton);
        send.hide();
        return send.LastResult.Ok;
    };
    // "None" as this release writes it, "Keine" as an earlier German one did.
    int delivered = 0;
    for (const char* type : {"None", "Keine"}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(sendOnce(type)) << send.LastError;
        ++delivered;
        EXPECT_EQ(srv.authLog(), "");
        EXPECT_EQ(varkon::testing::filesBelow(dir.path() / "srv" / "Maildir" / "new"), size_t(delivered));
    }
    // A login ("Anmeldung" of an earlier release is one) on a server without STARTTLS: the password
    // stays here and the person reads why nothing went.
    for (const char* type : {"login", "Anmeldung"}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(sendOnce(type));
        EXPECT_EQ(srv.authLog(), "");
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0], "The e-mail could not be sent: The mail server offers no STARTTLS: the login would go out "
                              "unencrypted, so nothing was sent.");
        EXPECT_EQ(varkon::testing::filesBelow(dir.path() / "srv" / "Maildir" / "new"), size_t(delivered));
    }
    // The same stored "Anmeldung" on the server with STARTTLS logs in and sends.
    s.SMTPServerPort = std::to_string(srv.smtp);
    EXPECT_TRUE(sendOnce("Anmeldung")) << send.LastError;
    EXPECT_EQ(varkon::testing::filesBelow(dir.path() / "srv" / "Maildir" / "new"), size_t(delivered + 1));

    // The German mail window: the server it names is the one it asks, also when the setup changed
    // it after the window opened; the mailbox's size and the list's columns are German.
    s.PopServerName = "pop.example.org";
    TEMailContext rc;
    rc.Settings = &s;
    rc.ProgramFolder = prog();
    rc.MailCaFile = srv.cert.string();
    TEMailInterface rx(rc);
    TranslateComponents({&rx}, varkon::platform::IniFile(prog() + "custom.ini"));
    rx.show();
    QApplication::processEvents();
    EXPECT_EQ(rx.pnlServerName->text(), "pop.example.org");
    s.PopServerName = "127.0.0.1";
    s.PopServerPort = std::to_string(srv.pop3);
    s.PopServerAccount = "reader";
    s.PopServerPassword = "secret";
    rx.CheckMail->trigger();
    ASSERT_EQ(rx.lvHeaders->topLevelItemCount(), delivered + 1) << rx.StatusBar1Panel1->text().toStdString();
    EXPECT_EQ(rx.pnlServerName->text(), "127.0.0.1");
    EXPECT_TRUE(QRegularExpression("^Die E-Mails belegen \\d+ KB auf dem Server$").match(rx.StatusBar2Panel1->text()).hasMatch())
        << rx.StatusBar2Panel1->text().toStdString();
    EXPECT_EQ(rx.lvHeaders->topLevelItem(0)->text(4), "k. A.");
    rx.DisconnectAction->trigger();
}

// The program's close while the mail is packed (its first object compressed): the packing stops
// before the next object, nothing is sent or told, and the mail is named as cut at the next start.
TEST_F(MailForms, ACloseWhileTheMailIsPackedStopsItUnsent) {
    Servers srv(dir.path() / "srv");
    ASSERT_GT(srv.plainSmtp, 0);
    fs::create_directories(prog());
    varkon::browser::TBrowserSettings s = sending(srv.plainSmtp);
    s.SMTPType = "None";
    s.UseJpegCompression = true;
    s.CompressionType = 1;
    OneStudyToSend study(dir.path(), s, prog());
    const std::string journal = RecordRunningJobs();
    TSendMailForm* form = nullptr;
    std::atomic<int> packed{0};
    study.context.CompressFile = [&](const std::string&, const std::string&, int, int, std::string&) {
        if (packed++ == 0) {
            varkon::core::CloseJobJournal();
            // The window hears the close a moment later.
            for (int i = 0; i < 1000 && !form->Stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;  // copied as it is
    };
    TSendMailForm send(study.context);
    form = &send;
    send.show();
    QApplication::processEvents();
    QTest::keyClicks(send.ComboBox1->lineEdit(), "reader@127.0.0.1");
    QTest::mouseClick(send.Button1, Qt::LeftButton);
    EXPECT_EQ(packed, 1) << "the packing went on after the close";
    EXPECT_TRUE(notices.empty()) << notices.front();
    const std::vector<std::string> cut = varkon::core::TakeCutJobs(journal);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].rfind("mail to reader@127.0.0.1, started ", 0), 0u) << cut[0];
    EXPECT_NE(cut[0].find(": being packed, nothing sent"), std::string::npos) << cut[0];
    QTest::qWait(500);
    EXPECT_EQ(varkon::testing::filesBelow(dir.path() / "srv" / "Maildir" / "new"), 0u);
}

// A mail to an SMTP server that answers late (held): the form's Cancel, clicked while the mail goes
// out, ends the transfer within a few seconds, says no failure afterwards, and the server, once let
// go, delivers nothing. The same send made again goes out whole.
TEST_F(MailForms, CancelEndsATransferToAServerThatAnswersLate) {
    Servers srv(dir.path() / "srv");
    ASSERT_GT(srv.plainSmtp, 0);
    varkon::browser::TBrowserSettings s = sendingPlain(srv);
    OneStudyToSend study(dir.path(), s, prog());
    TSendMailForm send(study.context);
    send.show();
    QApplication::processEvents();
    QTest::keyClicks(send.ComboBox1->lineEdit(), "reader@127.0.0.1");
    ASSERT_EQ(::kill(srv.pid, SIGSTOP), 0);
    QElapsedTimer sending, sinceCancel;
    bool cancelled = false;
    QTimer person;
    QObject::connect(&person, &QTimer::timeout, [&] {
        if (!cancelled && sending.isValid() && sending.elapsed() > 2000 && send.ProcessPanel->isVisible()) {
            cancelled = true;
            sinceCancel.start();
            QTest::mouseClick(send.Button2, Qt::LeftButton);
        }
    });
    person.start(50);
    sending.start();
    QTest::mouseClick(send.Button1, Qt::LeftButton);
    const qint64 ended = sinceCancel.isValid() ? sinceCancel.elapsed() : -1;
    person.stop();
    ::kill(srv.pid, SIGCONT);
    ASSERT_TRUE(cancelled) << "the mail did not wait for the server";
    EXPECT_GE(ended, 0);
    EXPECT_LT(ended, 3000) << "the transfer went on after the Cancel";
    EXPECT_FALSE(send.LastResult.Ok);
    EXPECT_FALSE(send.isVisible());
    EXPECT_TRUE(notices.empty()) << notices.front();
    QTest::qWait(1500);
    EXPECT_EQ(varkon::testing::filesBelow(dir.path() / "srv" / "Maildir" / "new"), 0u);
    // Asked again, the server takes the mail.
    send.show();
    QApplication::processEvents();
    QTest::keyClicks(send.ComboBox1->lineEdit(), "reader@127.0.0.1");
    QTest::mouseClick(send.Button1, Qt::LeftButton);
    EXPECT_TRUE(send.LastResult.Ok) << send.LastError;
    EXPECT_EQ(varkon::testing::filesBelow(dir.path() / "srv" / "Maildir" / "new"), 1u);
}

// A mail of three parts to a server that answers each a second and a half after delivering it,
// cut by the program's close while the second part waits for its answer: the record of running
// work names the mail with the one part the server took, so that the next start says what
// reached the recipient; the third is not sent.
TEST_F(MailForms, ACloseWhileAMailGoesOutLeavesThePartsSentInTheRecord) {
    Servers srv(dir.path() / "srv", 1.5);
    ASSERT_GT(srv.plainSmtp, 0);
    varkon::browser::TBrowserSettings s = sendingPlain(srv);
    // Five objects of 700 x 700 pixels that do not compress: an archive of about 2.4 MB.
    OneStudyToSend study(dir.path(), s, prog(), 5, 700, true);
    const fs::path journal = dir.path() / "RunningJobs.txt";
    varkon::core::TJobJournal j;
    j.File = journal.string();
    varkon::core::SetJobJournal(j);
    TSendMailForm send(study.context);
    send.show();
    QApplication::processEvents();
    send.SpinEdit1->setValue(1);
    QTest::keyClicks(send.ComboBox1->lineEdit(), "reader@127.0.0.1");
    const fs::path delivered = dir.path() / "srv" / "Maildir" / "new";
    bool closed = false;
    QTimer close;
    QObject::connect(&close, &QTimer::timeout, [&] {
        if (!closed && varkon::testing::filesBelow(delivered) == 2) {
            closed = true;
            varkon::core::CloseJobJournal();
        }
    });
    close.start(20);
    QTest::mouseClick(send.Button1, Qt::LeftButton);
    close.stop();
    ASSERT_TRUE(closed) << "the second part was not delivered";
    EXPECT_FALSE(send.LastResult.Ok);
    const auto cut = varkon::core::TakeCutJobs(journal.string());
    varkon::core::SetJobJournal({});
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].rfind("mail to reader@127.0.0.1 (3 parts), started ", 0), 0u) << cut[0];
    EXPECT_NE(cut[0].find(": 1 of 3 sent"), std::string::npos) << cut[0];
    QTest::qWait(2000);
    EXPECT_EQ(varkon::testing::filesBelow(delivered), 2u);
}

// Delivered as a mail server stores mail: one message with a ZIP that is no archive.
static void DeliverDamagedZip(const fs::path& server) {
    const std::string zip = "PK\x03\x04 this archive was cut in transit";
    std::ofstream(server / "Maildir" / "new" / "000001.eml", std::ios::binary)
        << "From: sender@127.0.0.1\nTo: reader@127.0.0.1\nSubject: Befund\nDate: Wed, 16 Dec 2026 10:00:00 +0000\n"
           "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\n"
           "Anbei\n--b\nContent-Type: application/zip; name=\"befund.zip\"\nContent-Transfer-Encoding: base64\n"
           "Content-Disposition: attachment; filename=\"befund.zip\"\n\n"
        << QByteArray::fromStdString(zip).toBase64().toStdString() << "\n--b--\n";
}

// A German installation receives a mail whose ZIP attachment is damaged: the question whether
// to open it anyway, and the name not kept once the person says no, are German.
TEST_F(MailForms, ADamagedZipReceivedInGermanIsAskedAboutAndNamedInGerman) {
    Servers srv(dir.path() / "srv");
    ASSERT_GT(srv.pop3, 0);
    fs::create_directories(prog());
    fs::copy_file(VARKON_SOURCE_DIR "/Lang/DE.ini", prog() + "custom.ini");
    DeliverDamagedZip(dir.path() / "srv");
    varkon::browser::TBrowserSettings s = receiving(srv.pop3);
    std::vector<std::pair<std::string, std::string>> asked;
    SetQuestionHook([&](const std::string& title, const std::string& text) {
        asked.push_back({title, text});
        return false;
    });
    TEMailContext rc;
    rc.Settings = &s;
    rc.ProgramFolder = prog();
    rc.MailCaFile = srv.cert.string();
    rc.Import = [](const std::string&) { return true; };
    TEMailInterface rx(rc);
    TranslateComponents({&rx}, varkon::platform::IniFile(prog() + "custom.ini"));
    SaveFirstMailsAttachments(rx);
    if (HasFatalFailure()) return;
    // Then the import's own question whether to delete the message on the server.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].first, "Frage");
    EXPECT_EQ(asked[0].second, "Diese ZIP-Datei enth\xE4lt fehlerhafte Eintr\xE4ge!\r\nWollen Sie sie trotzdem \xF6" "ffnen?");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "Einige empfangene Dateien lie\xDF" "en sich nicht unter ihrem Namen ablegen:\r"
                          "befund.zip (das Archiv lie\xDF sich nicht \xF6" "ffnen)");
    EXPECT_NE(asked[1].second.find("Server"), std::string::npos) << asked[1].second;
    rx.DisconnectAction->trigger();
}

// The program's close while the received attachments are saved (the person closes the program
// while the damaged archive is asked about): nothing more is told, imported or asked, and the
// saving is named as cut.
TEST_F(MailForms, ACloseWhileAttachmentsAreSavedEndsTheReceiveUnasked) {
    Servers srv(dir.path() / "srv");
    ASSERT_GT(srv.pop3, 0);
    fs::create_directories(prog());
    DeliverDamagedZip(dir.path() / "srv");
    const std::string journal = RecordRunningJobs();
    varkon::browser::TBrowserSettings s = receiving(srv.pop3);
    std::vector<std::string> asked;
    SetQuestionHook([&](const std::string&, const std::string& text) {
        asked.push_back(text);
        if (asked.size() == 1) varkon::core::CloseJobJournal();
        return false;
    });
    bool imported = false;
    TEMailContext rc;
    rc.Settings = &s;
    rc.ProgramFolder = prog();
    rc.MailCaFile = srv.cert.string();
    rc.Import = [&imported](const std::string&) { return imported = true; };
    TEMailInterface rx(rc);
    SaveFirstMailsAttachments(rx);
    if (HasFatalFailure()) return;
    ASSERT_EQ(asked.size(), 1u) << asked.back();
    EXPECT_NE(asked[0].find("ZIP"), std::string::npos) << asked[0];
    EXPECT_TRUE(notices.empty()) << notices.front();
    EXPECT_FALSE(imported) << "the cut receive imported what it had saved";
    const std::vector<std::string> cut = varkon::core::TakeCutJobs(journal);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].rfind("mail receive saving 1 attachments to ", 0), 0u) << cut[0];
    rx.DisconnectAction->trigger();
}

TEST_F(MailForms, SendThreeMailsThenReceiveOneIntoTheStudyList) {
    Servers srv(dir.path() / "srv");
    ASSERT_GT(srv.smtp, 0);
    discfix::Store store(dir.path() / "store");
    const std::string uid = "1.2.826.0.1.3680043.2.1143.99.1";
    std::vector<std::string> originals;
    for (int i = 1; i <= 2; ++i) {
        const fs::path f = dir.path() / "in" / (uid + ".1." + std::to_string(i) + ".dcm");
        fs::create_directories(f.parent_path());
        ASSERT_EQ(discfix::makeObject(f, {.studyUid = uid, .seriesUid = uid + ".1", .sopUid = uid + ".1." + std::to_string(i),
                                          .instance = i}),
                  "");
        ASSERT_TRUE(store.add(f));
        originals.push_back(store.box + uid + "/" + uid + ".1/" + uid + ".1." + std::to_string(i) + ".dcm");
    }
    TarrStudyInfo studies(1);
    studies[0].StudyInstanceUID = uid;
    studies[0].Local = 1;
    studies[0].Selection = kSelectStudy;
    varkon::browser::TBrowserSettings s = sending(srv.smtp);
    s.PopServerName = "127.0.0.1";
    s.PopServerPort = std::to_string(srv.pop3);
    s.PopServerAccount = "reader";
    s.PopServerPassword = "secret";

    TSendMailContext c;
    c.Settings = &s;
    c.ViewerStudyList = &studies;
    c.SelectedStudyIndexes = {"0"};
    c.Database = store.pacs.get();
    c.ImageBoxFolder = store.box;
    c.ProgramFolder = prog();
    c.MailCaFile = srv.cert.string();
    TSendMailForm send(c);
    for (const char* subject : {"first", "second", "third"}) {
        send.show();
        QApplication::processEvents();
        EXPECT_TRUE(send.RadioButton2->isChecked());
        EXPECT_TRUE(send.ComboBox1->currentText().isEmpty());
        send.ComboBox1->setCurrentText("reader@127.0.0.1");
        send.Edit1->setText(subject);
        send.Memo1->setPlainText("Bilder anbei");
        send.Button1->click();
        ASSERT_TRUE(send.LastResult.Ok) << send.LastError;
        EXPECT_FALSE(send.isVisible());
    }
    // A send nobody takes: the panel said what it was doing and the notice says why, in the
    // form's own words; the form stays.
    {
        const std::string port = s.SMTPServerPort;
        s.SMTPServerPort = std::to_string(varkon::testing::freePort());  // nobody listens there
        send.show();
        QApplication::processEvents();
        send.ComboBox1->setCurrentText("reader@127.0.0.1");
        notices.clear();
        send.Button1->click();
        EXPECT_FALSE(send.LastResult.Ok);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0], "The e-mail could not be sent: No connection to the mail server 127.0.0.1:" + s.SMTPServerPort + ".");
        EXPECT_EQ(send.StaticText1->text(), "Sending...");
        EXPECT_TRUE(send.isVisible());
        send.hide();
        s.SMTPServerPort = port;
    }

    TEMailContext rc;
    rc.Settings = &s;
    rc.ProgramFolder = prog();
    rc.MailCaFile = srv.cert.string();
    std::string imported;
    rc.Import = [&](const std::string& folder) {
        imported = folder;
        return true;
    };
    TEMailInterface rx(rc);
    rx.show();
    QApplication::processEvents();
    EXPECT_FALSE(rx.RetrieveAction->isEnabled());
    rx.CheckMailExecute();
    ASSERT_EQ(rx.lvHeaders->topLevelItemCount(), 3) << rx.StatusBar1Panel1->text().toStdString();
    EXPECT_TRUE(rx.RetrieveAction->isEnabled());
    EXPECT_EQ(rx.StatusBar2Panel0->text(), "3");
    EXPECT_TRUE(rx.lvHeaders->topLevelItem(1)->text(0).endsWith(" :second"));
    if (const char* shot = std::getenv("VARKON_SCREENSHOT_DIR")) rx.grab().save(QString(shot) + "/email-window.png");
    rx.lvHeaders->setCurrentItem(rx.lvHeaders->topLevelItem(1));
    rx.RetrieveExecute();
    ASSERT_EQ(rx.lvMessageParts->topLevelItemCount(), 1);
    EXPECT_EQ(rx.lvMessageParts->topLevelItem(0)->text(0), "DICOM-MAIL.ZIP");
    EXPECT_TRUE(rx.BitBtn1->isVisible());
    answer = false;  // keep the messages on the server
    rx.BitBtn1->click();
    EXPECT_EQ(imported, prog() + "Attach/");
    for (const auto& o : originals)
        EXPECT_EQ(readFile(prog() + "Attach/" + fs::path(o).filename().string()), readFile(o)) << o;
    EXPECT_FALSE(rx.isVisible());
    TMailReceiver check;
    check.AttachmentFolder = prog() + "check/";
    Pop3Settings p;
    p.Host = "127.0.0.1";
    p.Port = srv.pop3;
    p.CaFile = srv.cert.string();
    p.User = "reader";
    p.Password = "secret";
    ASSERT_TRUE(check.Connect(p));
    EXPECT_EQ(check.MessageCount(), 3);
    check.Disconnect();

    // A decryption that fails keeps the window open and says why; nothing leaves the server.
    rc.Import = [](const std::string&) { return false; };
    TEMailInterface again(rc);
    again.show();
    QApplication::processEvents();
    again.CheckMailExecute();
    ASSERT_EQ(again.lvHeaders->topLevelItemCount(), 3);
    again.lvHeaders->setCurrentItem(again.lvHeaders->topLevelItem(1));
    again.RetrieveExecute();
    ASSERT_TRUE(again.BitBtn1->isVisible());
    answer = true;  // would delete, were anything imported
    again.BitBtn1->click();
    EXPECT_TRUE(again.isVisible());
    EXPECT_EQ(again.StatusBar1Panel1->text().toStdString(),
              "Nothing was imported: the attachments could not be decrypted. The message stays on the server.");
    again.DisconnectExecute();
    ASSERT_TRUE(check.Connect(p));
    EXPECT_EQ(check.MessageCount(), 3);
    check.Disconnect();
}

}  // namespace
