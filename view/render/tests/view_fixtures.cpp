#include "view_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/process.h"
#include "platform/testing/tempdir.h"

namespace viewfix {

bool run(const std::vector<std::string>& argv, std::string* output) {
    auto r = varkon::platform::runProcess(argv, std::chrono::seconds(120));
    if (output) *output = r.out + r.err;
    EXPECT_EQ(r.exitCode, 0) << argv[0] << ": " << r.out << r.err;
    return r.exitCode == 0;
}

std::vector<uint8_t> words(const std::vector<int>& v) {
    std::vector<uint8_t> b;
    for (int x : v) {
        b.push_back(static_cast<uint8_t>(x & 0xFF));
        b.push_back(static_cast<uint8_t>((x >> 8) & 0xFF));
    }
    return b;
}

std::vector<uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::filesystem::path make(const std::filesystem::path& dir, const std::string& name, const Spec& s,
                           const std::vector<uint8_t>& pixels) {
    const auto raw = dir / (name + ".raw");
    {
        std::ofstream o(raw, std::ios::binary | std::ios::trunc);
        o.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    }
    const auto dump = dir / (name + ".dump");
    std::string photometric = s.Photometric;
    if (photometric.empty()) photometric = s.Samples == 3 ? "RGB" : "MONOCHROME2";
    {
        std::ofstream d(dump);
        d << "(0008,0016) UI =SecondaryCaptureImageStorage\n"
          << "(0008,0018) UI [1.2.826.0.1.3680043.9.7433.3." << s.Instance << "]\n"
          << "(0008,0060) CS [OT]\n"
          << "(0010,0010) PN [Test^View]\n"
          << "(0020,000d) UI [1.2.826.0.1.3680043.9.7433.1.1]\n"
          << "(0020,000e) UI [" << s.SeriesUID << "]\n"
          << "(0020,0013) IS [" << s.Instance << "]\n"
          << "(0028,0002) US " << s.Samples << "\n"
          << "(0028,0004) CS [" << photometric << "]\n";
        if (s.Samples == 3) d << "(0028,0006) US 0\n";
        if (s.Frames > 1) d << "(0028,0008) IS [" << s.Frames << "]\n";
        d << "(0028,0010) US " << s.Rows << "\n"
          << "(0028,0011) US " << s.Columns << "\n"
          << "(0028,0100) US " << s.BitsAllocated << "\n"
          << "(0028,0101) US " << s.BitsStored << "\n"
          << "(0028,0102) US " << s.BitsStored - 1 << "\n"
          << "(0028,0103) US " << (s.Signed ? 1 : 0) << "\n";
        for (const auto& e : s.Extra) d << e << "\n";
        d << "(7fe0,0010) " << (s.BitsAllocated > 8 ? "OW" : "OB") << " =" << raw.string() << "\n";
    }
    const auto out = dir / (name + ".dcm");
    run({"dump2dcm", s.BigEndian ? "+tb" : "+te", dump.string(), out.string()});
    return out;
}

bool readPgm(const std::filesystem::path& p, int& w, int& h, std::vector<uint8_t>& grey) {
    const auto b = readFile(p);
    std::string head(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(b.size(), 64)));
    std::istringstream in(head);
    std::string magic;
    int maxv = 0;
    in >> magic >> w >> h >> maxv;
    if (magic != "P5" || maxv != 255) return false;
    const auto pos = static_cast<size_t>(in.tellg()) + 1;
    if (b.size() < pos + size_t(w) * size_t(h)) return false;
    grey.assign(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + size_t(w) * size_t(h)));
    return true;
}

std::filesystem::path pydicom(const std::string& name) { return varkon::testing::pydicomTestFiles() / name; }

}  // namespace viewfix
