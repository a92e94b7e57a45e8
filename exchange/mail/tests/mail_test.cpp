/*
 * Checks that mail passes unharmed from coding to unpacking: MIME coding and decoding, subject
 * lines and file names first, then packing, sending and receiving. The pure checks run alone; the
 * fixture tests work in a temporary folder, where objects lie in box and the packer writes to
 * box/Mail. A transport test starts a real SMTP and POP3 server that share one Maildir, so what is
 * sent, or written there as a file, can be fetched again. A receiver is used in a fixed order: set
 * and prepare the attachment folder, connect, read the headers, retrieve, then save and unpack.
 * Results are judged from outside, by file bytes, dcmdump output and the servers' own log.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "core/binding/dcm_base.h"
#include "core/helpers/dialog_hooks.h"
#include "core/scrambler/scrambler.h"
#include "core/zip/zip_archive.h"
#include "exchange/mail/dicom_mail.h"
#include "exchange/mail/mime.h"
#include "exchange/media/tests/disc_fixtures.h"
#include "platform/process.h"
#include "platform/testing/tempdir.h"

using namespace varkon::exchange::mail;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) { return varkon::testing::readFileBytes(p); }
// The parent folders are made on the way, so a test can write straight into box or Maildir/new
// before anything else has created them.
void writeFile(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}
// The same seed gives the same bytes on each run, so a failure repeats. The bytes are close to
// incompressible, which keeps a zip of them about as large as its input.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// The SMTP and POP3 servers of mail_servers.py, started for one test and stopped by it.
struct MailServers {
    fs::path dir, maildir, cert, key;
    int pid = -1, smtp = 0, pop3 = 0, stls = 0, plainSmtp = 0, plainPop3 = 0;
    explicit MailServers(const fs::path& d) : dir(d), maildir(d / "Maildir"), cert(d / "cert.pem"), key(d / "key.pem") {
        fs::create_directories(d);
        // The certificate signs itself, so the same file serves the server as its identity and the
        // client as its authority (CaFile). The clients connect by address, hence the IP entry in
        // subjectAltName.
        auto r = varkon::platform::runProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                               key.string(), "-out", cert.string(), "-days", "1", "-subj",
                                               "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                                              std::chrono::seconds(60));
        // Without a certificate no server is started: pid stays -1 and the ports 0, which up()
        // reports as false.
        if (r.exitCode != 0) return;
        const fs::path out = d / "servers.out";
        pid = varkon::platform::spawnDetached({"/usr/bin/python3", VARKON_SOURCE_DIR "/exchange/mail/tests/mail_servers.py",
                                               maildir.string(), cert.string(), key.string()},
                                              out.string());
        // The script picks free ports and prints them as one line that begins with PORTS. The
        // output file is read afresh every 50 ms, at most 300 times, so a slow start gets about 15
        // seconds. A line that is still incomplete fails the extraction and is read again in the
        // next round.
        for (int i = 0; i < 300 && pid > 0; ++i) {
            std::istringstream in(readFile(out));
            std::string word;
            if (in >> word && word == "PORTS" && (in >> smtp >> pop3 >> stls >> plainSmtp >> plainPop3)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~MailServers() {
        // The guard matters: kill with -1 would signal every process the user may signal, and 0
        // the whole process group. Waiting afterwards reaps the child and ensures it is gone
        // before the temporary folder is removed.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    bool up() const { return smtp > 0 && pop3 > 0; }
    SmtpSettings smtpSettings() const {
        SmtpSettings s;
        s.Host = "127.0.0.1";
        s.Port = smtp;
        s.Account = "sender";
        s.Password = "secret";
        // The server's own certificate is the authority here. Tests clear this field to see the
        // connection refused.
        s.CaFile = cert.string();
        return s;
    }
    Pop3Settings popSettings() const {
        Pop3Settings s;
        s.Host = "127.0.0.1";
        s.Port = pop3;
        s.User = "reader";
        s.Password = "secret";
        s.CaFile = cert.string();
        return s;
    }
    // Counts the files in Maildir/new. The folder may not exist before the first delivery, which
    // counts as zero.
    size_t delivered() const {
        size_t n = 0;
        if (fs::exists(maildir / "new"))
            for ([[maybe_unused]] auto& e : fs::directory_iterator(maildir / "new")) ++n;
        return n;
    }
};

TEST(Mime, EncodingsRoundTripAndHeaderWords) {
    // Lengths 0, 1, 2 and 3 cover each kind of base64 padding: none, two signs, one sign, none.
    // The last string is built with an explicit length because its first byte is a NUL.
    for (const std::string& s : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                                 randomBytes(1000, 3), std::string("\0\xff\x80", 3)})
        EXPECT_EQ(Base64Decode(Base64Encode(s)), s);
    // With 0 as the second argument the text comes back without a line end.
    EXPECT_EQ(Base64Encode("Man", 0), "TWFu");
    // "=E9" is one byte and "=3D" a literal equals sign. An equals sign at a line end is a soft
    // break and disappears together with the break, whether that is CR LF or a bare LF.
    EXPECT_EQ(QuotedPrintableDecode("caf=E9 =\r\nend=3D=\nx"), "caf\xe9 end=x");
    struct Case {
        std::string in, out;
    };
    // Decoded text is single-byte, so the UTF-8 pair C3 BC becomes FC. An underscore in a Q word
    // is a blank, the blank between two neighbouring encoded words is dropped, and a word without
    // its end mark stays as written.
    for (const Case& c : std::vector<Case>{
             {"=?ISO-8859-1?Q?M=FCller_Hans?=", "M\xfcller Hans"},
             {"=?utf-8?B?TcO8bGxlcg==?= =?utf-8?q?_und_Co?=", "M\xfcller und Co"},
             {"plain =?x?Q?broken", "plain =?x?Q?broken"},
             {"a =?windows-1252?B?gA==?= b", "a \x80 b"}})
        EXPECT_EQ(DecodeHeaderWords(c.in), c.out) << c.in;
}

TEST(Mime, NestedMultipartWithAttachmentsAndUnsafeNames) {
    const std::string att = randomBytes(3000, 5);
    // The closing boundary follows the base64 text directly. A boundary must start a line, so this
    // relies on Base64Encode ending its output with a line break by default.
    std::string raw =
        "From: A <a@x>\r\nTo: b@x\r\nSubject: =?iso-8859-1?q?Gr=FC=DFe?=\r\nX-Priority: 1\r\n"
        "Content-Type: multipart/mixed;\r\n boundary=\"outer\"\r\n\r\npreamble\r\n--outer\r\n"
        "Content-Type: multipart/alternative; boundary=inner\r\n\r\n--inner\r\n"
        "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "Hallo =FC\r\n--inner\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--inner--\r\n--outer\r\n"
        "Content-Type: application/octet-stream; name=\"ignored\"\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename*=utf-8''..%2F..%2Fevil%C3%A9.dcm\r\n\r\n" +
        Base64Encode(att) + "--outer--\r\n";
    const MailMessage m = ParseMessage(raw);
    // The literal is split because a hex escape takes all hex digits that follow, and "\xdfe"
    // would be read as one character.
    EXPECT_EQ(m.Subject, "Gr\xfc\xdf" "e");
    EXPECT_EQ(m.Priority, 1);
    EXPECT_EQ(m.Text, "Hallo \xfc");
    // Only the leaves count: plain text, HTML and the attachment. The two multipart containers and
    // the preamble add no part.
    ASSERT_EQ(m.Parts.size(), 3u);
    EXPECT_TRUE(m.Parts[2].IsAttachment);
    EXPECT_EQ(m.Parts[2].Data, att);
    // The name in filename* wins over name="ignored". Its percent signs are decoded and its UTF-8
    // is turned into a single byte, but the path stays in it: FileName is what the sender wrote,
    // and SafeFileName has to be applied before anything is saved.
    EXPECT_EQ(m.Parts[2].FileName, "../../evil\xe9.dcm");
    // Both kinds of slash separate folders, the last piece is kept and outer blanks are trimmed.
    // Names with no usable last piece give an empty string, which callers must handle.
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"../../evil\xe9.dcm", "evil\xe9.dcm"}, {"..", ""}, {"/", ""}, {"", ""}, {"C:\\x\\y.zip", "y.zip"},
             {"/etc/passwd", "passwd"}, {"a/..", ""}, {"  ok.dcm ", "ok.dcm"}})
        EXPECT_EQ(SafeFileName(in), out) << in;

    // A built message reads back with its attachment and a subject of 8-bit text.
    writeFile(fs::temp_directory_path() / "x38-att.bin", att);
    OutgoingMail o{"me@x", "me@x", "you@x", "Bericht f\xfcr\r\nBcc: injected", {"line 1", "line 2"},
                   (fs::temp_directory_path() / "x38-att.bin").string()};
    const MailMessage back = ParseMessage(BuildMessage(o));
    fs::remove(fs::temp_directory_path() / "x38-att.bin");
    // CR and LF each become a blank, hence the two blanks. If they were kept, the text after them
    // would begin a header line of its own, and the next check would find a Bcc.
    EXPECT_EQ(back.Subject, "Bericht f\xfcr  Bcc: injected");
    EXPECT_EQ(back.Header("Bcc"), "");
    EXPECT_EQ(back.Text, "line 1\r\nline 2\r\n");
    ASSERT_EQ(back.Parts.size(), 2u);
    EXPECT_EQ(back.Parts[1].FileName, "x38-att.bin");
    EXPECT_EQ(back.Parts[1].Data, att);
}

TEST(DicomMailSubjects, WriteParseAndIds) {
    int k = -1, m = -1;
    std::string id;
    // The id holds the very signs that delimit the subject, a colon and angle brackets, and must
    // still come back whole with the user's text after it.
    ParseDicomMailSubject(DicomMailSubject(2, 3, "a:<>b") + "Befund", k, id, m);
    EXPECT_EQ(k, 2);
    EXPECT_EQ(m, 3);
    EXPECT_EQ(id, "a:<>b");
    // A reply prefix before the mark is tolerated, and both numbers may have two digits.
    ParseDicomMailSubject("Re: " + DicomMailSubject(12, 14, "ABCDE"), k, id, m);
    EXPECT_EQ(k, 12);
    EXPECT_EQ(m, 14);
    // A foreign subject must overwrite all three outputs. They still hold 12, 14 and ABCDE from
    // the call before, so stale values would show here.
    ParseDicomMailSubject("Hello 1:2>", k, id, m);
    EXPECT_EQ(k, 0);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(id, "");
    std::mt19937 rng(7);
    std::set<char> seen;
    // The printable ASCII characters without the blank run from 33 to 126, which makes 94. Over
    // 2000 ids each of them has to turn up, so neither end of the range may be cut off.
    for (int i = 0; i < 2000; ++i)
        for (char c : MakeMessageId(rng)) {
            EXPECT_GE(static_cast<unsigned char>(c), 33);
            EXPECT_LE(static_cast<unsigned char>(c), 126);
            seen.insert(c);
        }
    EXPECT_EQ(seen.size(), 94u);
    // Ten letters drawn from ten must all differ, so the letters are drawn without putting them
    // back.
    const std::string letters = RandomLetters("abcdefghij", 10, rng);
    EXPECT_EQ(std::set<char>(letters.begin(), letters.end()).size(), 10u);
}

TEST(DicomMailPack, PartsByLimitAndTheEvenCase) {
    varkon::testing::TempDir dir{"mailparts"};
    const fs::path exact = dir.path() / "exact.zip", over = dir.path() / "over.zip";
    writeFile(exact, std::string(1048576, 'x'));
    writeFile(over, std::string(1048577, 'x'));
    // One MB is 1048576 bytes here. A file of exactly that size must not produce a second, empty
    // part, while one byte more needs two. A limit of 0 means no splitting and returns the file
    // itself; a file that does not exist gives an empty list.
    EXPECT_EQ(PlanMailParts(exact.string(), 1).size(), 1u);
    EXPECT_EQ(PlanMailParts(over.string(), 1).size(), 2u);
    EXPECT_EQ(PlanMailParts(over.string(), 0), std::vector<std::string>{over.string()});
    EXPECT_TRUE(PlanMailParts((dir.path() / "none").string(), 1).empty());
}

class DicomMail : public ::testing::Test {
protected:
    varkon::testing::TempDir dir{"dicommail"};
    // The paths handed to the packer, in order. Tests append their own files to those of
    // makeObjects.
    std::vector<std::string> objects;
    // Writes n objects of one patient and study to box and adds their paths to the list. ASSERT_EQ
    // can only be used in a function that returns void, so a failure here leaves this helper and
    // not the calling test.
    void makeObjects(int n) {
        for (int i = 1; i <= n; ++i) {
            const fs::path f = dir.path() / "box" / ("1.2.3." + std::to_string(i) + ".dcm");
            fs::create_directories(f.parent_path());
            discfix::Obj o{.patientId = "PID7", .patientName = "Secret^Name", .studyUid = "1.2.3", .seriesUid = "1.2.3.1",
                           .sopUid = "1.2.3." + std::to_string(i), .instance = i};
            ASSERT_EQ(discfix::makeObject(f, o), "");
            objects.push_back(f.string());
        }
    }
    // The slash at the end is needed because file names are appended to this string directly.
    std::string mailFolder() const { return (dir.path() / "box" / "Mail").string() + "/"; }
};

TEST_F(DicomMail, AnonymisedEncryptedAndAFailingAnonymiserStopsTheSend) {
    makeObjects(2);
    MailPackOptions o;
    o.Anonymise = true;
    o.Encrypt = true;
    o.Password = "open sesame";
    const auto r = PackMailFolder(objects, mailFolder(), o);
    ASSERT_TRUE(r.Ok) << MailProblemText(r.Problem);
    // An encrypted object changes its ending from .dcm to .enc, and the key file comes after the
    // objects.
    EXPECT_EQ(r.Entries, (std::vector<std::string>{"1.2.3.1.enc", "1.2.3.2.enc", "key.enc"}));
    ASSERT_EQ(r.Parts, std::vector<std::string>{mailFolder() + "DICOM-MAIL.ZIP"});
    varkon::browser::TZipArchive zip;
    ASSERT_TRUE(zip.open(r.Archive, true));
    EXPECT_EQ(zip.entryNames().size(), 3u);
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    ASSERT_TRUE(zip.extract("key.enc", (out / "key.enc").string()));
    ASSERT_TRUE(zip.extract("1.2.3.1.enc", (out / "1.enc").string()));
    // The key file and the objects open with the file key, as the media import opens them.
    const uint16_t key = varkon::core::CurrentScramblerSettings().FileKey;
    ASSERT_TRUE(varkon::core::UnscrambleFile((out / "key.enc").string(), (out / "key.txt").string(), key));
    std::istringstream lines(readFile(out / "key.txt"));
    std::vector<std::string> L;
    // The lines may end in CR LF and getline leaves the CR. When there is none, find returns npos
    // and the whole line is kept.
    for (std::string l; std::getline(lines, l);) L.push_back(l.substr(0, l.find('\r')));
    // The file has a fixed number of lines and the password has a fixed place, the 27th line. A
    // reader finds it by position, so neither may shift.
    ASSERT_EQ(L.size(), 65u);
    EXPECT_EQ(L[26], "open sesame");
    ASSERT_TRUE(varkon::core::UnscrambleFile((out / "1.enc").string(), (out / "1.dcm").string(), key));
    const auto dump = discfix::run({"dcmdump", (out / "1.dcm").string()}).out;
    // Name, patient ID and accession number get a placeholder text. The birth date gets a fixed
    // date instead, since that element can only hold a date.
    EXPECT_NE(dump.find("(0010,0010) PN [anonymous]"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(0010,0020) LO [anonymous]"), std::string::npos);
    EXPECT_NE(dump.find("(0010,0030) DA [17770707]"), std::string::npos);
    EXPECT_NE(dump.find("(0008,0050) SH [anonymous]"), std::string::npos);
    // The whole dump is searched, so a copy of the name in some other element would be found as
    // well.
    EXPECT_EQ(dump.find("Secret"), std::string::npos);
    // Neither the readable key file nor the backup that dcmodify makes of a changed object may
    // stay behind in the mail folder, as both hold what the mail is meant to hide.
    EXPECT_FALSE(fs::exists(mailFolder() + "key.txt"));
    EXPECT_FALSE(fs::exists(mailFolder() + "1.2.3.1.dcm.bak"));

    MailPackOptions bad = o;
    // /bin/false ends with an error and changes nothing, so it stands for an anonymiser that
    // fails. The pack has to stop at the first object and return no parts, or objects with the
    // real name could be mailed.
    bad.DcmodifyProgram = "/bin/false";
    const auto f = PackMailFolder(objects, mailFolder(), bad);
    EXPECT_FALSE(f.Ok);
    EXPECT_TRUE(f.Parts.empty());
    // The cause names the object; the tool's own output rides along as it printed it.
    EXPECT_EQ(f.Problem.Fault, MailFault::AnonymiseFailed);
    EXPECT_EQ(f.Problem.Path, "1.2.3.1.dcm");
    EXPECT_NE(MailProblemText(f.Problem).find("nothing was sent"), std::string::npos);

    // A password nobody could type at the receiver: refused before anything is packed.
    for (const std::string& pw : {std::string(), std::string("two\nlines"), std::string("cr\r")}) {
        MailPackOptions locked = o;
        locked.Password = pw;
        const auto e = PackMailFolder(objects, mailFolder(), locked);
        EXPECT_FALSE(e.Ok);
        EXPECT_TRUE(e.Parts.empty());
        EXPECT_EQ(e.Problem.Fault, MailFault::NoPassword);
        EXPECT_NE(MailProblemText(e.Problem).find("password is empty"), std::string::npos);
    }
}

// JPEG compression of a mail compresses images only: a structured report, which has no pixels,
// travels as it was (same bytes, same transfer syntax), whatever kind of compression is chosen.
TEST_F(DicomMail, CompressionLeavesObjectsWithoutPixelsAsTheyAre) {
    makeObjects(1);
    const std::string sr = "/usr/lib/python3/dist-packages/pydicom/data/test_files/test-SR.dcm";
    ASSERT_TRUE(fs::exists(sr));
    fs::copy_file(sr, dir.path() / "box" / "report.dcm");
    objects.push_back((dir.path() / "box" / "report.dcm").string());
    varkon::core::SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
    varkon::core::TdcmImageClass codec;
    struct Kind {
        int mode, value;
        const char* imageSyntax;
    };
    // The expected syntaxes are those of the DICOM standard: lossless JPEG for mode 0, baseline
    // JPEG for mode 1 at value 95, and lossless JPEG 2000 for mode 3 at value 100.
    for (const Kind k : {Kind{0, 100, "1.2.840.10008.1.2.4.70"}, Kind{1, 95, "1.2.840.10008.1.2.4.50"},
                         Kind{3, 100, "1.2.840.10008.1.2.4.90"}}) {
        SCOPED_TRACE(k.mode);
        MailPackOptions o;
        o.Compress = true;
        o.CompressMode = k.mode;
        o.CompressValue = k.value;
        // The packer reaches the codec only through this callback. The codec is captured by
        // reference and is declared outside the loop, so it outlives the options that hold the
        // callback.
        o.CompressFile = [&codec](const std::string& s, const std::string& d, int m, int v, std::string& msg) {
            return codec.CompressFile(s, d, m, v, msg);
        };
        std::vector<std::string> codecLines;
        const auto r = PackMailFolder(objects, mailFolder(), o, [&](const std::string& l) { codecLines.push_back(l); });
        ASSERT_TRUE(r.Ok) << MailProblemText(r.Problem);
        varkon::browser::TZipArchive zip;
        ASSERT_TRUE(zip.open(r.Archive, true));
        // Each mode unpacks to its own folder, so a file left from the previous round cannot pass
        // for a result of this one.
        const fs::path out = dir.path() / ("out" + std::to_string(k.mode));
        fs::create_directories(out);
        ASSERT_TRUE(zip.extract("report.dcm", (out / "report.dcm").string()));
        ASSERT_TRUE(zip.extract("1.2.3.1.dcm", (out / "image.dcm").string()));
        EXPECT_EQ(readFile(out / "report.dcm"), readFile(sr));
        // Prints only the transfer syntax element and keeps the UID as a number, where dcmdump
        // would otherwise show its name, so it can be compared with the bracketed value.
        auto syntax = [](const fs::path& f) { return discfix::run({"dcmdump", "-Un", "+P", "0002,0010", f.string()}).out; };
        EXPECT_NE(syntax(out / "image.dcm").find(std::string("[") + k.imageSyntax + "]"), std::string::npos)
            << syntax(out / "image.dcm");
        EXPECT_NE(syntax(out / "report.dcm").find("[1.2.840.10008.1.2.1]"), std::string::npos);
        // The packer also has to say that it left an object uncompressed; the line arrives through
        // the callback given to PackMailFolder.
        EXPECT_NE(std::find_if(codecLines.begin(), codecLines.end(),
                               [](const std::string& l) { return l.find("no pixel data") != std::string::npos; }),
                  codecLines.end());
    }
}

TEST_F(DicomMail, SentInThreePartsOverStartTlsReceivedJoinedAndUnpackedByteForByte) {
    MailServers servers(dir.path() / "srv");
    ASSERT_TRUE(servers.up());
    // 25 MB that no compression shrinks, limit 10 MB: three parts.
    for (int i = 0; i < 3; ++i) {
        // Each file has 25 * 1048576 / 3 = 8738133 bytes, together just under 25 MB. That is more
        // than two parts of 10 MB and less than three. The content is no DICOM at all, and packing
        // without further options must carry it unchanged.
        const fs::path f = dir.path() / "box" / ("1.9." + std::to_string(i) + ".dcm");
        writeFile(f, randomBytes(25 * 1048576 / 3, 10 + i));
        objects.push_back(f.string());
    }
    MailPackOptions o;
    o.LimitMB = 10;
    const auto pack = PackMailFolder(objects, mailFolder(), o);
    ASSERT_TRUE(pack.Ok) << MailProblemText(pack.Problem);
    ASSERT_EQ(pack.Parts.size(), 3u);
    // A split archive is numbered "part_total" in its ending, where a single one is called
    // DICOM-MAIL.ZIP.
    EXPECT_EQ(fs::path(pack.Parts[0]).filename(), "DICOM-MAIL.1_3");
    EXPECT_EQ(fs::path(pack.Parts[2]).filename(), "DICOM-MAIL.3_3");

    MailSendJob job;
    job.From = "sender@127.0.0.1";
    job.To = "reader@127.0.0.1";
    job.UserSubject = "CT Befund";
    job.BodyLines = {"Bilder anbei."};
    job.Parts = pack.Parts;
    job.Smtp = servers.smtpSettings();
    int64_t lastSent = 0, lastTotal = 0;
    job.Progress = [&](int64_t s, int64_t t) {
        lastSent = s;
        lastTotal = t;
    };
    // Supplies the message id that the three subjects share and that sent.MsgId returns for the
    // comparison below.
    std::mt19937 rng(1);
    const auto sent = SendDicomMail(job, rng);
    ASSERT_TRUE(sent.Ok) << MailProblemText(sent.Problem);
    EXPECT_EQ(sent.Sent, 3);
    EXPECT_EQ(servers.delivered(), 3u);
    EXPECT_GT(lastSent, 0);
    EXPECT_LE(lastSent, lastTotal);

    // Without the test authority the server's certificate is refused and nothing is sent.
    MailSendJob untrusted = job;
    // With no CaFile the self-signed certificate has no authority behind it. The count afterwards
    // must still be 3, so the refusal has to come before any message is handed over.
    untrusted.Smtp.CaFile.clear();
    EXPECT_FALSE(SendDicomMail(untrusted, rng).Ok);
    EXPECT_EQ(servers.delivered(), 3u);

    TMailReceiver rx;
    rx.AttachmentFolder = (dir.path() / "prog" / "Attach").string() + "/";
    rx.PrepareFolder();
    ASSERT_TRUE(rx.Connect(servers.popSettings())) << rx.Error();
    EXPECT_EQ(rx.MessageCount(), 3);
    ASSERT_TRUE(rx.ReadHeaders()) << rx.Error();
    ASSERT_EQ(rx.Headers().size(), 3u);
    // Headers are indexed from 0 but parts are numbered from 1, so index 1 is part 2 of 3.
    EXPECT_EQ(rx.Headers()[1].Subject, "DICOM-MAIL <PART2:3> MsgID " + sent.MsgId + " :CT Befund");
    // Any one part leads to the whole set: PartsOf returns the indexes of all messages that belong
    // together, in part order.
    EXPECT_EQ(rx.PartsOf(1), (std::vector<int>{0, 1, 2}));
    // Asking for the middle part fetches all three. The attachments then lie in part order, which
    // joining depends on.
    ASSERT_TRUE(rx.Retrieve(1)) << rx.Error();
    EXPECT_TRUE(rx.JoinedParts);
    ASSERT_EQ(rx.Attachments.size(), 3u);
    EXPECT_EQ(rx.Attachments[0].FileName, "DICOM-MAIL.1_3");
    const auto files = rx.SaveAndUnpack();
    ASSERT_EQ(files.size(), 3u);
    for (const auto& obj : objects)
        EXPECT_EQ(readFile(rx.AttachmentFolder + fs::path(obj).filename().string()), readFile(obj)) << obj;

    // Marking and disconnecting keeps the messages; a purge removes them.
    ASSERT_TRUE(rx.MarkForDeletion({1}));
    rx.Disconnect();
    ASSERT_TRUE(rx.Connect(servers.popSettings()));
    EXPECT_EQ(rx.MessageCount(), 3);
    // The headers are read again after a new connection, before a message is marked by its index.
    ASSERT_TRUE(rx.ReadHeaders());
    ASSERT_TRUE(rx.MarkForDeletion({1}));
    // A POP3 server removes marked messages only when the session ends with QUIT. The count must
    // be right afterwards without a further Connect from here.
    ASSERT_TRUE(rx.Purge()) << rx.Error();
    EXPECT_EQ(rx.MessageCount(), 2);
    // Now a part is missing: nothing is fetched or saved.
    rx.PrepareFolder();
    EXPECT_FALSE(rx.Retrieve(0));
    EXPECT_EQ(rx.Problem().Fault, MailFault::PartsMissing);
    EXPECT_EQ(rx.Error(), "This is a multi-part DICOM E-mail. There are still parts missing.");
    EXPECT_TRUE(fs::is_empty(rx.AttachmentFolder));
    rx.Disconnect();
}

TEST_F(DicomMail, HostileNamesWriteNothingOutsideTheAttachmentFolder) {
    MailServers servers(dir.path() / "srv");
    ASSERT_TRUE(servers.up());
    // A zip whose entries try to leave the folder, attached under a name that tries too.
    const fs::path zipFile = dir.path() / "evil.zip";
    {
        varkon::browser::TZipArchive z;
        ASSERT_TRUE(varkon::browser::CreateZipArchive(z, zipFile.string()));
        writeFile(dir.path() / "payload", "x");
        // The entry names go into the archive as given. From prog/Attach the first would land two
        // folders up, directly in the test's folder, and the second is absolute.
        z.addFile("../../escaped.dcm", (dir.path() / "payload").string());
        z.addFile("/tmp/x38-absolute.dcm", (dir.path() / "payload").string());
        z.addFile("sub/inside.dcm", (dir.path() / "payload").string());
        ASSERT_TRUE(z.close());
    }
    std::string raw = "From: x@y\r\nTo: reader@127.0.0.1\r\nSubject: hostile\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n";
    // Cut down to their last piece, these become evil.zip, an empty name and x38-evil. All three
    // carry the same archive.
    for (const std::string name : {"../../../evil.zip", "..", "/etc/x38-evil"}) {
        raw += "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
               "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" + Base64Encode(readFile(zipFile));
    }
    raw += "--b--\r\n";
    std::string stored;  // a Maildir holds LF line ends
    for (char c : raw)
        if (c != '\r') stored += c;
    // Placed in the Maildir by hand, so the message reaches the receiver exactly as written here,
    // without passing through the sending code.
    writeFile(servers.maildir / "new" / "000001.eml", stored);

    TMailReceiver rx;
    std::vector<std::string> log;
    rx.Log = [&](const std::string& l) { log.push_back(l); };
    rx.AttachmentFolder = (dir.path() / "prog" / "Attach").string() + "/";
    rx.PrepareFolder();
    ASSERT_TRUE(rx.Connect(servers.popSettings())) << rx.Error();
    ASSERT_TRUE(rx.ReadHeaders());
    ASSERT_TRUE(rx.Retrieve(0));
    EXPECT_FALSE(rx.JoinedParts);
    EXPECT_TRUE(fs::is_empty(rx.AttachmentFolder));  // one message: listed, not yet saved
    const auto written = rx.SaveAndUnpack();
    // Lists the files of the whole test folder and not just the attachment folder, so a file that
    // got out shows up under its real place.
    std::set<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(dir.path()))
        if (e.is_regular_file()) names.insert(fs::relative(e.path(), dir.path()).generic_string());
    EXPECT_TRUE(names.count("prog/Attach/evil.zip"));
    EXPECT_TRUE(names.count("prog/Attach/x38-evil"));
    EXPECT_TRUE(names.count("prog/Attach/sub/inside.dcm"));
    EXPECT_FALSE(names.count("escaped.dcm"));
    EXPECT_FALSE(fs::exists("/tmp/x38-absolute.dcm"));
    EXPECT_FALSE(fs::exists("/etc/x38-evil"));
    // rfind with position 0 asks whether the path starts with the attachment folder; each path the
    // receiver reports must do so.
    for (const auto& w : written) EXPECT_EQ(w.rfind(rx.AttachmentFolder, 0), 0u) << w;
    EXPECT_GE(log.size(), 2u);
    rx.Disconnect();
}

// A mailed disc folder: five studies, each with two objects I00001 and I00002 in folders of
// their own. Every object arrives at its own path, byte for byte; a second entry of one path and
// entries that cannot be kept are named for the user.
TEST_F(DicomMail, ReceivedDiscFolderKeepsEveryObjectAtItsPath) {
    MailServers servers(dir.path() / "srv");
    ASSERT_TRUE(servers.up());
    const fs::path disc = dir.path() / "disc";
    std::vector<std::string> rel;
    for (int s = 1; s <= 5; ++s) {
        for (int i = 1; i <= 2; ++i) {
            // The file names I00001 and I00002 repeat in all five studies. Unpacking into one flat
            // folder would make them collide, so only their paths keep the ten objects apart.
            const std::string r = "DICOM/S0000" + std::to_string(s) + "/SER00001/I0000" + std::to_string(i);
            const std::string uid = "1.2.3.9." + std::to_string(s);
            discfix::Obj o{.patientId = "P" + std::to_string(s), .studyUid = uid, .seriesUid = uid + ".1",
                           .sopUid = uid + ".1." + std::to_string(i), .instance = i};
            fs::create_directories((disc / r).parent_path());
            ASSERT_EQ(discfix::makeObject(disc / r, o), "");
            rel.push_back(r);
        }
    }
    const fs::path zipFile = dir.path() / "DICOM-MAIL.ZIP";
    {
        varkon::browser::TZipArchive z;
        ASSERT_TRUE(varkon::browser::CreateZipArchive(z, zipFile.string()));
        for (const auto& r : rel) ASSERT_TRUE(z.addFile(r, (disc / r).string()));
        // A folder written the other way round, a "." part, and names that cannot be kept.
        writeFile(dir.path() / "extra", "extra");
        z.addFile("DICOM\\S00009\\I00001", (dir.path() / "extra").string());
        z.addFile("./README.TXT", (dir.path() / "extra").string());
        z.addFile("C:/boot.ini", (dir.path() / "extra").string());
        z.addFile("DICOM/../../up.dcm", (dir.path() / "extra").string());
        ASSERT_TRUE(z.close());
    }
    std::string raw = "From: x@y\r\nTo: reader@127.0.0.1\r\nSubject: disc\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n";
    // The same archive twice: its second copy cannot overwrite what the first wrote.
    for (const char* name : {"DICOM-MAIL.ZIP", "again.zip"})
        raw += std::string("--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
                           "Content-Disposition: attachment; filename=\"") + name + "\"\r\n\r\n" +
               Base64Encode(readFile(zipFile));
    raw += "--b--\r\n";
    std::string stored;
    for (char c : raw)
        if (c != '\r') stored += c;
    writeFile(servers.maildir / "new" / "000001.eml", stored);

    TMailReceiver rx;
    rx.AttachmentFolder = (dir.path() / "prog" / "Attach").string() + "/";
    // A leftover in a subfolder, with a name the new mail does not use. PrepareFolder has to clear
    // subfolders too, or this file would be counted with the new objects.
    writeFile(rx.AttachmentFolder + "DICOM/S00004/SER00001/I00009", "from an earlier receive");
    rx.PrepareFolder();
    EXPECT_TRUE(fs::is_empty(rx.AttachmentFolder));
    ASSERT_TRUE(rx.Connect(servers.popSettings())) << rx.Error();
    ASSERT_TRUE(rx.ReadHeaders());
    ASSERT_TRUE(rx.Retrieve(0));
    // Unpacks only the attachment with index 0, so the first archive is checked before the second
    // causes name clashes.
    rx.SaveAndUnpack({0});
    for (const auto& r : rel) EXPECT_EQ(readFile(rx.AttachmentFolder + r), readFile(disc / r)) << r;
    EXPECT_EQ(readFile(rx.AttachmentFolder + "DICOM/S00009/I00001"), "extra");
    EXPECT_EQ(readFile(rx.AttachmentFolder + "README.TXT"), "extra");
    size_t objects = 0;
    for (auto& e : fs::recursive_directory_iterator(rx.AttachmentFolder + "DICOM"))
        if (e.is_regular_file()) ++objects;
    // Ten disc objects and the one stored with backslashes, S00009/I00001.
    EXPECT_EQ(objects, 11u);
    EXPECT_FALSE(fs::exists(dir.path() / "up.dcm"));
    // Followed literally, DICOM/../../up.dcm would lead from prog/Attach to prog/up.dcm.
    EXPECT_FALSE(fs::exists(dir.path() / "prog" / "up.dcm"));
    std::vector<std::string> firstNotKept;
    for (const auto& n : rx.NamesNotKept) firstNotKept.push_back(NotKeptText(n));
    // Only the drive path and the climbing path are reported. Backslashes and a leading "./" are
    // put right silently, as the files still arrive where they belong.
    ASSERT_EQ(firstNotKept.size(), 2u);
    EXPECT_EQ(firstNotKept[0].rfind("C:/boot.ini (skipped", 0), 0u) << firstNotKept[0];
    EXPECT_EQ(firstNotKept[1].rfind("DICOM/../../up.dcm (skipped", 0), 0u) << firstNotKept[1];

    // Both archives: the second one's objects get numbered names, each one named for the user.
    rx.PrepareFolder();
    // Cleared so that the second pass is judged alone. The attachments are still held from
    // Retrieve, so nothing is fetched again.
    rx.NamesNotKept.clear();
    rx.SaveAndUnpack();
    for (const auto& r : rel) {
        EXPECT_EQ(readFile(rx.AttachmentFolder + r), readFile(disc / r)) << r;
        // On a clash the later file gets "_2" added to its name and the first stays untouched;
        // here both hold the same bytes.
        EXPECT_EQ(readFile(rx.AttachmentFolder + r + "_2"), readFile(disc / r)) << r;
    }
    std::vector<std::string> notKept;
    for (const auto& n : rx.NamesNotKept) notKept.push_back(NotKeptText(n));
    EXPECT_NE(std::find(notKept.begin(), notKept.end(),
                        "DICOM/S00003/SER00001/I00002 (saved as DICOM/S00003/SER00001/I00002_2)"),
              notKept.end());
    rx.Disconnect();
}

TEST(DicomMailNames, ArchiveEntryPathsBelowTheFolder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"DICOM/S00001/SER00001/I00001", "DICOM/S00001/SER00001/I00001"},
        {"DICOM\\S00001\\I00001", "DICOM/S00001/I00001"},
        {"./a//b/./c.dcm", "a/b/c.dcm"},
        {"a/\"quoted\"/c", "a/quoted/c"},
        {"../x", ""},
        {"a/../../x", ""},
        {"/etc/passwd", ""},
        {"\\\\server\\share\\x", ""},
        {"C:\\x.dcm", ""},
        {"a/..", ""},
        {"", ""},
    };
    // Unlike SafeFileName, which cuts /etc/passwd down to passwd, this refuses the whole path when
    // it is absolute, names a drive or server, or climbs as in these cases. Folders are kept,
    // backslashes become slashes, and empty pieces, "." and quotes are dropped. An empty result
    // means the entry must not be written.
    for (const auto& [entry, want] : cases) EXPECT_EQ(SafeRelativePath(entry), want) << entry;
}

TEST_F(DicomMail, PopStlsIsUsedWhenOfferedAndItsCertificateChecked) {
    MailServers servers(dir.path() / "srv");
    ASSERT_TRUE(servers.up());
    Pop3Settings s = servers.popSettings();
    // Uses the third port of the PORTS line in place of the usual POP3 port.
    s.Port = servers.stls;
    s.CaFile = servers.cert.string();
    Pop3Client c;
    ASSERT_TRUE(c.Connect(s)) << c.Error();
    EXPECT_TRUE(c.Encrypted());
    int n = -1;
    int64_t b = -1;
    EXPECT_TRUE(c.Stat(n, b));
    // Nothing has been delivered, so the mailbox is empty. Starting from -1 shows that Stat really
    // filled in the values.
    EXPECT_EQ(n, 0);
    c.Quit();
    s.CaFile.clear();
    // The same client object is used again after Quit. The refusal has to appear as a TLS fault
    // with a reason, and not as a general connection error.
    EXPECT_FALSE(c.Connect(s));
    EXPECT_EQ(c.Problem().Fault, MailFault::TlsFailed) << c.Error();
    EXPECT_FALSE(c.Problem().Detail.empty()) << "the certificate check's own reason";
    EXPECT_NE(c.Error().find("TLS"), std::string::npos) << c.Error();
}

// No login leaves in clear: a POP3 server without STLS is refused before USER and PASS, with
// its reason; one with STLS is sent them only inside TLS. Read from what the servers were sent.
TEST_F(DicomMail, PopLoginGoesOutOnlyInsideTls) {
    MailServers servers(dir.path() / "srv");
    ASSERT_TRUE(servers.up());
    ASSERT_GT(servers.plainPop3, 0);
    // Returns the commands one port received, without the port number, reading the log afresh at
    // each call. The blank after the number keeps port 1234 from matching lines of port 12345.
    const auto sentTo = [&](int port) {
        std::string lines;
        std::istringstream in(readFile(dir.path() / "srv" / "pop.log"));
        for (std::string l; std::getline(in, l);)
            if (l.rfind(std::to_string(port) + " ", 0) == 0) lines += l.substr(l.find(' ') + 1) + "\n";
        return lines;
    };
    Pop3Settings plain = servers.popSettings();
    plain.Port = servers.plainPop3;
    Pop3Client c;
    EXPECT_FALSE(c.Connect(plain));
    EXPECT_EQ(c.Problem().Fault, MailFault::NoStls);
    // The whole record is compared: the client asks for the capabilities, finds no STLS and sends
    // nothing more.
    EXPECT_EQ(sentTo(servers.plainPop3), "clear CAPA\n");
    Pop3Client tls;
    ASSERT_TRUE(tls.Connect(servers.popSettings())) << tls.Error();
    EXPECT_TRUE(tls.Encrypted());
    tls.Quit();
    const std::string sent = sentTo(servers.pop3);
    EXPECT_EQ(sent.find("clear USER"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("clear PASS"), std::string::npos) << sent;
    // The order counts: STLS is the last command in clear, and user and password follow directly
    // inside TLS.
    EXPECT_NE(sent.find("clear STLS\ntls USER\ntls PASS\n"), std::string::npos) << sent;
}

TEST_F(DicomMail, WindowsDefaultHandsEachPartToTheMailCommand) {
    const fs::path rec = dir.path() / "mailer";
    // Stands in for a mail program: it copies the message file named in VARKON_MAIL_FILE into its
    // own folder, where the test then finds it.
    writeFile(rec, "#!/bin/sh\ncp \"$VARKON_MAIL_FILE\" \"$(dirname \"$0\")/\"\n");
    fs::permissions(rec, fs::perms::owner_all);
    writeFile(dir.path() / "p.1_2", "one");
    writeFile(dir.path() / "p.2_2", "two");
    MailSendJob job;
    job.To = "x@y";
    job.UserSubject = "S";
    job.Parts = {(dir.path() / "p.1_2").string(), (dir.path() / "p.2_2").string()};
    job.UseInternal = false;
    job.MailCommand = rec.string();
    std::mt19937 rng(3);
    const auto r = SendDicomMail(job, rng);
    ASSERT_TRUE(r.Ok) << MailProblemText(r.Problem);
    std::vector<MailMessage> got;
    // The mail command may still be running when SendDicomMail returns, so the folder is checked
    // every 100 ms for up to about 10 seconds. The list is cleared in each round, or messages
    // already seen would be counted twice.
    for (int i = 0; i < 100 && got.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        got.clear();
        for (auto& e : fs::directory_iterator(dir.path()))
            if (e.path().extension() == ".eml") got.push_back(ParseMessage(readFile(e.path())));
    }
    ASSERT_EQ(got.size(), 2u);
    // A directory is listed in no fixed order. Sorting by subject puts part 1 first, as the
    // subjects differ only in the part number.
    std::sort(got.begin(), got.end(), [](const MailMessage& a, const MailMessage& b) { return a.Subject < b.Subject; });
    const MailMessage& m = got[1];
    EXPECT_EQ(m.Subject, "DICOM-MAIL <PART2:2> MsgID " + r.MsgId + " :S");
    ASSERT_EQ(m.Parts.size(), 2u);
    EXPECT_EQ(m.Parts[1].Data, "two");
    job.MailCommand = (dir.path() / "no-mailer").string();
    // A command that does not exist must be reported as a failed send, although the internal SMTP
    // client is not involved.
    EXPECT_FALSE(SendDicomMail(job, rng).Ok);
}

}  // namespace
