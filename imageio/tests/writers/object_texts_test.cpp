// The texts of made objects: the secondary-capture writer declares the set its bytes are in, and
// a made object takes the study's texts over from the object it was made from. pydicom, which
// decodes every declared set itself, judges both files; dciodvfy checks the made one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "imageio/decoders.h"
#include "imageio/object_texts.h"
#include "imageio/sc_writer.h"
#include "imageio/tests/writers/sc_record.h"
#include "platform/process.h"
#include "platform/testing/person_names.h"
#include "platform/testing/tempdir.h"

using namespace varkon::imageio;
namespace fs = std::filesystem;

namespace {

void writeSc(const fs::path& file, const DICOMdata& d) {
    int32_t size = 0;
    ASSERT_TRUE(WriteSecondaryCapture(file.string(), d, size));
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << std::string(size_t(d.PixelDataLength), '\x40');
}

varkon::platform::ProcessResult run(const std::vector<std::string>& args) {
    return varkon::platform::runProcess(args, std::chrono::seconds(60));
}

// pydicom's reading of the text fields, one "keyword=value" line each (UTF-8), the declared set
// first.
std::string pydicomTexts(const fs::path& file) {
    const auto r = run({"/usr/bin/python3", "-c",
                        "import sys, pydicom\n"
                        "ds = pydicom.dcmread(sys.argv[1])\n"
                        "out = 'SpecificCharacterSet=' + str(ds.get('SpecificCharacterSet', '')) + '\\n'\n"
                        "for k in ('PatientName', 'PatientID', 'StudyID', 'StudyDescription', 'AccessionNumber',\n"
                        "          'ReferringPhysicianName', 'InstitutionName', 'SeriesDescription'):\n"
                        "    out += k + '=' + str(ds.get(k, '')) + '\\n'\n"
                        "latin1 = all(ord(ch) < 256 for line in out.splitlines()[1:] for ch in line)\n"
                        "out += 'Latin1=' + ('yes' if latin1 else 'no') + '\\n'\n"
                        "sys.stdout.buffer.write(out.encode('utf-8'))\n",
                        file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

std::string field(const std::string& texts, const std::string& keyword) {
    const std::string key = keyword + "=";
    for (size_t at = 0; at < texts.size();) {
        const size_t end = texts.find('\n', at);
        const std::string line = texts.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return "(missing)";
}

std::string dciodvfyErrors(const fs::path& file) {
    const auto v = run({"dciodvfy", file.string()});
    std::string errors;
    const std::string report = v.out + v.err;
    for (size_t at = 0; at < report.size();) {
        const size_t end = report.find('\n', at);
        const std::string line = report.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.find("Error") != std::string::npos) errors += line + "\n";
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return errors;
}

}  // namespace

// The record holds 8-bit text: Latin-1 letters go into an object declaring ISO_IR 100, and a
// text with one of Windows-1252's own letters (Š Œ Ž €) makes every text UTF-8 under ISO_IR 192,
// never the Windows-1252 bytes under ISO_IR 100.
TEST(MadeObjectTexts, TheWriterDeclaresTheSetOfItsBytes) {
    varkon::testing::TempDir dir("sctexts");
    const struct {
        const char* label;
        std::string name, description, set, nameRead, descriptionRead;
    } cases[] = {
        {"latin1", "M\xFCller^J\xFCrgen", "Kn\xE9", "ISO_IR 100", "M\xC3\xBCller^J\xC3\xBCrgen", "Kn\xC3\xA9"},
        {"cp1252", "\x8Aimek^\x8C" "dipe \x8E" "ofie", "\x80 50", "ISO_IR 192",
         "\xC5\xA0imek^\xC5\x92" "dipe \xC5\xBD" "ofie", "\xE2\x82\xAC 50"},
        {"ascii", "Smith^John", "Chest", "ISO_IR 100", "Smith^John", "Chest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DICOMdata d = scRecord(8, 8, 8, 8);
        d.PatientName = c.name;
        d.StudyDescription = c.description;
        const fs::path file = dir / (std::string(c.label) + ".dcm");
        writeSc(file, d);
        const std::string read = pydicomTexts(file);
        EXPECT_EQ(field(read, "SpecificCharacterSet"), c.set);
        EXPECT_EQ(field(read, "PatientName"), c.nameRead);
        EXPECT_EQ(field(read, "StudyDescription"), c.descriptionRead);
        EXPECT_EQ(dciodvfyErrors(file), "");
    }
}

// A made object of a study in each set of the names table: every text it takes over reads as
// the source's does, "^" and "=" kept, in ISO_IR 100 only while Latin-1 holds every letter.
TEST(MadeObjectTexts, TheStudysTextsAsTheSourceHoldsThem) {
    varkon::testing::TempDir dir("sctexts");
    struct Case {
        std::string charset, name, id, description;
    };
    std::vector<Case> cases;
    for (const auto& n : varkon::testing::kPersonNames)
        cases.push_back({n.charset, n.stored, n.storedId.empty() ? std::string("ID1") : n.storedId,
                         n.storedDescription.empty() ? std::string("Chest") : n.storedDescription});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset + " " + c.name);
        const fs::path source = dir / ("source" + std::to_string(n) + ".dcm");
        const fs::path made = dir / ("made" + std::to_string(n++) + ".dcm");
        // The source: a plain object given the case's set and values by dcmodify.
        writeSc(source, scRecord(8, 8, 8, 8));
        const auto m = run({"dcmodify", "-nb", "-m", "(0008,0005)=" + c.charset, "-m", "(0010,0010)=" + c.name, "-m",
                            "(0010,0020)=" + c.id, "-m", "(0008,1030)=" + c.description + " a=b",
                            "-m", "(0008,0090)=" + c.name, "-m", "(0008,0050)=A7", source.string()});
        ASSERT_EQ(m.exitCode, 0) << m.err;
        std::vector<ObjectText> texts;
        ASSERT_TRUE(ReadSourceTexts(source.string(), texts));
        // The made object: the writer's record knows none of it.
        DICOMdata d = scRecord(8, 8, 8, 8);
        d.PatientName = "?";
        d.StudyDescription = "Unknown";
        writeSc(made, d);
        ASSERT_TRUE(WriteObjectTexts(made.string(), texts));

        const std::string from = pydicomTexts(source), to = pydicomTexts(made);
        for (const char* k : {"PatientName", "PatientID", "StudyDescription", "AccessionNumber", "ReferringPhysicianName"})
            EXPECT_EQ(field(to, k), field(from, k)) << k;
        EXPECT_EQ(field(to, "PatientName").find('?'), std::string::npos);
        EXPECT_EQ(field(to, "SpecificCharacterSet"), field(from, "Latin1") == "yes" ? "ISO_IR 100" : "ISO_IR 192");
        EXPECT_EQ(dciodvfyErrors(made), "");
    }
}
