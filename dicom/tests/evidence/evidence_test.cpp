// The parser against dcmdump: files made at test time with DCMTK tools (every transfer
// syntax and length style dcmconv writes, img2dcm, cut files) and pydicom's sample files.
// For every file the elements we record, with their nesting, must be the ones dcmdump shows,
// and their values must agree where our text form and dcmdump's can be compared:
//  - text VRs: the same characters (dcmdump drops padding blanks; we keep the raw bytes);
//  - US/SS/UL/SL of one value: the same number (we show signed values as unsigned);
//  - binary values, multi-valued binary numbers and pixel data: presence only (we show raw
//    bytes, or one 16/32-bit number, where dcmdump shows decoded values).
// A file cut short: what we record must be a part of what dcmdump shows (dcmdump also shows
// the half-read element at the cut, which we drop).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dicom/header_tree.h"
#include "platform/process.h"
#include "platform/testing/tempdir.h"

using namespace varkon::dicom;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string vr;
    std::string value;
};
using Elements = std::map<std::string, Entry>;  // key: nesting path and tag

std::string hex4(int v) {
    static const char* d = "0123456789abcdef";
    std::string s(4, '0');
    for (int i = 3; i >= 0; --i, v >>= 4) s[size_t(i)] = d[v & 0xF];
    return s;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\0')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\0')) --e;
    return s.substr(b, e - b);
}

// Keeps failure messages short: values can be megabytes of binary text.
std::string shortText(const std::string& s) { return s.size() > 80 ? s.substr(0, 80) + "..." : s; }

// Our tree, flattened: "(gggg,eeee)[n]/(gggg,eeee)" for nested elements.
void flatten(TdcmHdrObj& o, const std::string& prefix, Elements& out) {
    int g, e;
    if (!o.FirstTag(g, e)) return;
    do {
        const std::string key = prefix + "(" + hex4(g) + "," + hex4(e) + ")";
        auto ref = o.GetElement(g, e);
        if (ref.Tag) {
            out[key] = {ref.Tag->VR, ref.Tag->Value};
        } else if (ref.Seq) {
            out[key] = {"SQ", ""};
            for (int i = 0; i < ref.Seq->ItemCount(); ++i)
                flatten(*ref.Seq->Item(i), key + "[" + std::to_string(i + 1) + "]/", out);
        }
    } while (o.NextTag(g, e));
}

// dcmdump's lines, flattened the same way.
Elements parseDcmdump(const std::string& text) {
    Elements out;
    std::vector<std::string> seqKey(64), prefix(64);
    std::vector<int> itemCount(64, 0);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // A value with line breaks runs on over the next lines up to its closing "]".
        if (size_t open = line.find(" ["); open != std::string::npos && line.find('#') == std::string::npos) {
            while (start < text.size()) {
                size_t next = text.find('\n', start);
                if (next == std::string::npos) next = text.size();
                const std::string more = text.substr(start, next - start);
                start = next + 1;
                line += "\n" + more;
                if (more.find("] ") != std::string::npos && more.find('#') != std::string::npos) break;
            }
        }
        size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos || line[indent] != '(' || line.size() < indent + 15) continue;
        const size_t depth = indent / 2;
        if (depth + 1 >= seqKey.size()) continue;
        const std::string tag = line.substr(indent, 11);
        const std::string vr = line.substr(indent + 12, 2);
        std::string rest = line.substr(indent + 15);
        const size_t hash = rest.rfind('#');
        std::string value = trim(hash == std::string::npos ? rest : rest.substr(0, hash));
        if (tag == "(fffe,e000)") {
            if (depth == 0) continue;  // a pixel data fragment
            ++itemCount[depth];
            prefix[depth + 1] = seqKey[depth] + "[" + std::to_string(itemCount[depth]) + "]/";
            continue;
        }
        if (tag.starts_with("(fffe,")) continue;
        const std::string key = prefix[depth] + tag;
        if (vr == "SQ" || value.starts_with("(Sequence with")) {
            seqKey[depth + 1] = key;
            itemCount[depth + 1] = 0;
            out[key] = {"SQ", ""};
            continue;
        }
        if (value == "(no value available)") value.clear();
        else if (value.size() >= 2 && value.front() == '[' && value.back() == ']') value = value.substr(1, value.size() - 2);
        out[key] = {vr, value};
    }
    return out;
}

bool isTextVR(const std::string& vr) {
    static const std::set<std::string> k = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO",
                                            "LT", "PN", "SH", "ST", "TM", "UI", "UT"};
    return k.count(vr) > 0;
}

// Whether our value and dcmdump's say the same thing; empty when they do, else why not.
std::string compareValue(const std::string& key, const Entry& ours, const Entry& theirs) {
    if (key.ends_with("(7fe0,0010)")) return {};
    if (ours.vr == "SQ" || theirs.vr == "SQ") return ours.vr == theirs.vr ? "" : "sequence on one side only";
    if (isTextVR(ours.vr) && ours.vr == theirs.vr) {
        if (trim(ours.value) == trim(theirs.value)) return {};
        return "text [" + shortText(ours.value) + "] vs [" + shortText(theirs.value) + "]";
    }
    if ((ours.vr == "US" || ours.vr == "SS" || ours.vr == "UL" || ours.vr == "SL") && ours.vr == theirs.vr &&
        theirs.value.find('\\') == std::string::npos && !theirs.value.empty() && !ours.value.empty()) {
        const long long a = std::stoll(ours.value), b = std::stoll(theirs.value);
        const long long mod = (ours.vr == "US" || ours.vr == "SS") ? 65536LL : 4294967296LL;
        if (((a - b) % mod + mod) % mod == 0) return {};
        return "number " + ours.value + " vs " + theirs.value;
    }
    return {};
}

struct Fixture {
    std::string name;
    std::string path;
    bool cut = false;  // a file cut short: ours must be a part of dcmdump's
    bool unAsPlain = false;  // undefined-length UN elements: recorded empty, their items passed over
};

std::string readFile(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
void writeFile(const std::string& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

bool run(const std::vector<std::string>& argv) {
    auto r = varkon::platform::runProcess(argv, 60s);
    EXPECT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err;
    return r.exitCode == 0;
}

const char* kNestedDump =
    "(0002,0001) OB 00\\01\n"
    "(0002,0002) UI =SecondaryCaptureImageStorage\n"
    "(0002,0003) UI [1.2.3.4.5.6.7]\n"
    "(0002,0010) UI =LittleEndianExplicit\n"
    "(0008,0005) CS [ISO_IR 100]\n"
    "(0008,0008) CS [ORIGINAL\\PRIMARY ]\n"
    "(0008,0016) UI =SecondaryCaptureImageStorage\n"
    "(0008,0018) UI [1.2.3.4.5.6.7]\n"
    "(0008,0020) DA [20240305]\n"
    "(0008,0030) TM [090702.045]\n"
    "(0008,0060) CS [OT]\n"
    "(0008,1115) SQ (Sequence with undefined length #=2)\n"
    "(fffe,e000) na (Item with undefined length #=2)\n"
    "(0020,000e) UI [1.2.3.4.5.8]\n"
    "(0008,1140) SQ (Sequence with undefined length #=1)\n"
    "(fffe,e000) na (Item with undefined length #=2)\n"
    "(0008,1150) UI =CTImageStorage\n"
    "(0008,1155) UI [1.2.3.4.5.9]\n"
    "(fffe,e00d) na (ItemDelimitationItem)\n"
    "(fffe,e0dd) na (SequenceDelimitationItem)\n"
    "(0008,1199) SQ (Sequence with undefined length #=0)\n"
    "(fffe,e0dd) na (SequenceDelimitationItem)\n"
    "(fffe,e00d) na (ItemDelimitationItem)\n"
    "(fffe,e000) na (Item with undefined length #=1)\n"
    "(0020,000e) UI [1.2.3.4.5.10]\n"
    "(fffe,e00d) na (ItemDelimitationItem)\n"
    "(fffe,e0dd) na (SequenceDelimitationItem)\n"
    "(0008,1140) SQ (Sequence with undefined length #=0)\n"
    "(fffe,e0dd) na (SequenceDelimitationItem)\n"
    "(0009,0010) LO [ACME 1.0]\n"
    "(0009,1001) LO [private text]\n"
    "(0010,0010) PN [M\xFCller^Hans]\n"
    "(0010,0020) LO [ID-123]\n"
    "(0010,0030) DA [19700101]\n"
    "(0018,0050) DS [2.5]\n"
    "(0018,1310) US 0\\256\\256\\0\n"
    "(0020,0013) IS [7]\n"
    "(0020,0032) DS [-125.5\\-80\\12.25]\n"
    "(0020,4000) LT [line one, line two: (a) & <b>]\n"
    "(0028,0002) US 1\n"
    "(0028,0004) CS [MONOCHROME2]\n"
    "(0028,0010) US 4\n"
    "(0028,0011) US 4\n"
    "(0028,0030) DS [0.5\\0.5]\n"
    "(0028,0100) US 16\n"
    "(0028,0101) US 12\n"
    "(0028,0102) US 11\n"
    "(0028,0103) US 1\n"
    "(0028,0106) SS -2\n"
    "(0028,0107) SS 1000\n"
    "(0028,1050) DS [40\\400]\n"
    "(0028,1051) DS [400\\1500]\n"
    "(0032,4000) LT [a:b=c & <d>]\n"
    "(0040,0244) DA [20240305]\n"
    "(0054,0081) US 1\n"
    "(0018,9345) FD 12.5\n"
    "(0020,0037) DS [1\\0\\0\\0\\1\\0]\n"
    "(7fe0,0010) OW 0001\\0002\\0003\\0004\\0005\\0006\\0007\\0008\\0009\\000a\\000b\\000c\\000d\\000e\\000f\\0010\n";

const char* kWorklistDump =
    "(0008,0005) CS [ISO_IR 100]\n"
    "(0008,0050) SH [ACC0001]\n"
    "(0010,0010) PN [Doe^Jane]\n"
    "(0010,0020) LO [PID-9]\n"
    "(0040,0100) SQ (Sequence with undefined length #=1)\n"
    "(fffe,e000) na (Item with undefined length #=3)\n"
    "(0008,0060) CS [MR]\n"
    "(0040,0001) AE [STATION1]\n"
    "(0040,0002) DA [20240305]\n"
    "(0040,0008) SQ (Sequence with undefined length #=1)\n"
    "(fffe,e000) na (Item with undefined length #=2)\n"
    "(0008,0100) SH [X-123]\n"
    "(0008,0104) LO [Head]\n"
    "(fffe,e00d) na (ItemDelimitationItem)\n"
    "(fffe,e0dd) na (SequenceDelimitationItem)\n"
    "(fffe,e00d) na (ItemDelimitationItem)\n"
    "(fffe,e0dd) na (SequenceDelimitationItem)\n"
    "(0040,1001) SH [RP1]\n";

// Writes a small 24-bit BMP for img2dcm.
std::string smallBmp() {
    const int w = 8, h = 8, row = w * 3;
    std::string pix;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            pix += char(x * 30);
            pix += char(y * 30);
            pix += char((x + y) * 15);
        }
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](uint32_t v) { return std::string{char(v), char(v >> 8)}; };
    std::string hdr = "BM" + le32(54 + uint32_t(pix.size())) + le32(0) + le32(54) + le32(40) + le32(w) + le32(h) +
                      le16(1) + le16(24) + le32(0) + le32(uint32_t(row * h)) + le32(2835) + le32(2835) + le32(0) + le32(0);
    return hdr + pix;
}

}  // namespace

TEST(DicomEvidence, ParserAgreesWithDcmdump) {
    varkon::testing::TempDir dir("dicom-evidence");
    auto at = [&](const std::string& n) { return (dir / n).string(); };
    std::vector<Fixture> fixtures;

    writeFile(at("nested.dump"), kNestedDump);
    writeFile(at("worklist.dump"), kWorklistDump);
    ASSERT_TRUE(run({"dump2dcm", at("nested.dump"), at("nested.dcm")}));
    ASSERT_TRUE(run({"dump2dcm", "-e", at("nested.dump"), at("nested_undef.dcm")}));
    ASSERT_TRUE(run({"dump2dcm", "+te", at("worklist.dump"), at("worklist_raw.dcm")}));
    fixtures.push_back({"dump2dcm explicit LE", at("nested.dcm")});
    fixtures.push_back({"dump2dcm undefined lengths", at("nested_undef.dcm")});
    fixtures.push_back({"dump2dcm data set only", at("worklist_raw.dcm")});
    const std::vector<std::pair<std::string, std::vector<std::string>>> conversions = {
        {"te", {"+te"}},           {"ti", {"+ti"}},          {"tb", {"+tb"}},
        {"te_undef", {"+te", "-e"}}, {"ti_undef", {"+ti", "-e"}}, {"tb_undef", {"+tb", "-e"}},
        {"ti_explicit_len", {"+ti", "+e"}}, {"F_ti", {"-F", "+ti"}}, {"F_te", {"-F", "+te"}},
        {"F_tb_undef", {"-F", "+tb", "-e"}},
    };
    for (const auto& [tag, opts] : conversions) {
        std::vector<std::string> argv = {"dcmconv"};
        argv.insert(argv.end(), opts.begin(), opts.end());
        argv.push_back(at("nested.dcm"));
        argv.push_back(at("conv_" + tag + ".dcm"));
        ASSERT_TRUE(run(argv));
        fixtures.push_back({"dcmconv " + tag, at("conv_" + tag + ".dcm")});
    }
    writeFile(at("small.bmp"), smallBmp());
    ASSERT_TRUE(run({"img2dcm", "-i", "BMP", at("small.bmp"), at("img.dcm")}));
    fixtures.push_back({"img2dcm", at("img.dcm")});

    const std::string full = readFile(at("conv_te_undef.dcm"));
    writeFile(at("cut_preamble.dcm"), full.substr(0, 132));
    writeFile(at("cut_60.dcm"), full.substr(0, full.size() * 6 / 10));
    const std::string full2 = readFile(at("nested.dcm"));
    writeFile(at("cut_60_defined.dcm"), full2.substr(0, full2.size() * 6 / 10));
    fixtures.push_back({"cut after preamble", at("cut_preamble.dcm"), true});
    fixtures.push_back({"cut at 60%", at("cut_60.dcm"), true});
    fixtures.push_back({"cut at 60%, defined lengths", at("cut_60_defined.dcm"), true});

    // pydicom's sample files; those that this parser cannot read by design are left out:
    const std::map<std::string, std::string> leftOut = {
        // A deflated data set: its bytes are a zlib stream, not elements.
        {"image_dfl.dcm", "deflate"},
        // Starts with a stray byte: no recognised start, so the tree stays empty, while
        // dcmdump reads shifted garbage.
        {"no_meta.dcm", "stray first byte"},
        // The data set is not in the transfer syntax its meta header names; we guess from the
        // bytes and read it, dcmdump trusts the header and reads garbage.
        {"SC_rgb_jpeg.dcm", "wrong transfer syntax in meta header"},
    };
    // Undefined-length elements whose VR is not SQ (explicit UN, or private in an implicit
    // file): dcmdump reads them as sequences; this parser records them as empty plain elements
    // and passes over their items. Everything else must agree, and nothing of those items may
    // turn up anywhere else in the tree.
    const std::set<std::string> unAsPlain = {"UN_sequence.dcm", "nested_priv_SQ.dcm", "meta_missing_tsyntax.dcm"};
    std::vector<std::string> pyFiles;
    for (const auto& e : fs::directory_iterator(varkon::testing::pydicomTestFiles()))
        if (e.is_regular_file() && e.path().extension() == ".dcm" && !leftOut.count(e.path().filename().string()))
            pyFiles.push_back(e.path().string());
    std::sort(pyFiles.begin(), pyFiles.end());
    ASSERT_GE(pyFiles.size(), 40u);
    for (const auto& p : pyFiles) {
        const std::string n = fs::path(p).filename().string();
        fixtures.push_back({"pydicom " + n, p, n.find("truncated") != std::string::npos, unAsPlain.count(n) > 0});
    }

    int compared = 0, valuesCompared = 0;
    for (const auto& fx : fixtures) {
        SCOPED_TRACE(fx.name);
        auto r = varkon::platform::runProcess({"dcmdump", "+L", "-Un", "+E", "-q", "+Ep", fx.path}, 60s);
        const Elements theirs = parseDcmdump(r.out);
        TdcmHdrObj o;
        ASSERT_TRUE(o.LoadFromFile(fx.path));
        Elements ours;
        flatten(o, "", ours);
        if (fx.cut) {
            for (const auto& [k, v] : ours) {
                auto it = theirs.find(k);
                if (it == theirs.end()) {
                    ADD_FAILURE() << k << " recorded but not shown by dcmdump";
                    continue;
                }
                if (auto why = compareValue(k, v, it->second); !why.empty()) ADD_FAILURE() << k << ": " << why;
            }
            ++compared;
            continue;
        }
        ASSERT_FALSE(theirs.empty()) << r.err;
        // With fx.unAsPlain: the keys below an undefined-length element that we hold as plain.
        std::vector<std::string> passedOver;
        for (const auto& [k, v] : ours)
            if (fx.unAsPlain && v.vr != "SQ" && v.value.empty() && theirs.count(k) && theirs.at(k).vr == "SQ")
                passedOver.push_back(k + "[");
        auto below = [&](const std::string& k) {
            return std::any_of(passedOver.begin(), passedOver.end(), [&](const std::string& p) { return k.starts_with(p); });
        };
        for (const auto& [k, v] : theirs)
            if (!ours.count(k) && !below(k)) ADD_FAILURE() << k << " " << v.vr << " [" << shortText(v.value) << "] missing";
        for (const auto& [k, v] : ours) {
            auto it = theirs.find(k);
            if (it == theirs.end()) {
                ADD_FAILURE() << k << " " << v.vr << " recorded but not shown by dcmdump";
                continue;
            }
            if (std::find(passedOver.begin(), passedOver.end(), k + "[") != passedOver.end()) continue;
            if (auto why = compareValue(k, v, it->second); !why.empty()) ADD_FAILURE() << k << ": " << why;
            else ++valuesCompared;
        }
        ++compared;
    }
    EXPECT_EQ(compared, int(fixtures.size()));
    RecordProperty("files", compared);
    RecordProperty("elements", valuesCompared);
}

TEST(DicomEvidence, CutFilesGiveWhatCameBefore) {
    varkon::testing::TempDir dir("dicom-evidence");
    const std::string dump = (dir / "n.dump").string(), dcm = (dir / "n.dcm").string();
    writeFile(dump, kNestedDump);
    ASSERT_TRUE(run({"dump2dcm", "-e", dump, dcm}));
    const std::string full = readFile(dcm);
    TdcmHdrObj whole;
    whole.LoadFromMemory(full);
    Elements all;
    flatten(whole, "", all);
    // Cut after the preamble: nothing. Cut at 60%: a non-empty part of the whole.
    TdcmHdrObj pre;
    pre.LoadFromMemory(full.substr(0, 132));
    EXPECT_EQ(pre.TagCount(), 0);
    TdcmHdrObj part;
    part.LoadFromMemory(full.substr(0, full.size() * 6 / 10));
    Elements some;
    flatten(part, "", some);
    EXPECT_GT(some.size(), 10u);
    EXPECT_LT(some.size(), all.size());
    for (const auto& [k, v] : some) {
        auto it = all.find(k);
        ASSERT_NE(it, all.end()) << k;
        EXPECT_EQ(v.value, it->second.value) << k;
    }
}
