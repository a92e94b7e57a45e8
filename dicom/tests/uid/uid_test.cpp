#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "dicom/uid.h"

using namespace varkon::dicom;

namespace {
bool matchesUidPattern(const std::string& s) {
    if (s.empty() || s.front() == '.' || s.back() == '.') return false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '.') {
            if (s[i + 1] == '.') return false;
        } else if (s[i] < '0' || s[i] > '9') {
            return false;
        }
    }
    return true;
}

// The time part as seconds since 1970 (UTC), from the fixed-width YYYYMMDDhhmmssfff tail.
int64_t tailSeconds(const std::string& uid) {
    const std::string t = uid.substr(uid.size() - 17);
    std::tm tm{};
    tm.tm_year = std::stoi(t.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(t.substr(4, 2)) - 1;
    tm.tm_mday = std::stoi(t.substr(6, 2));
    tm.tm_hour = std::stoi(t.substr(8, 2));
    tm.tm_min = std::stoi(t.substr(10, 2));
    tm.tm_sec = std::stoi(t.substr(12, 2));
    return int64_t(timegm(&tm));
}
}  // namespace

TEST(DicomUid, Shape) {
    const std::string uid = MakeUID("1.2.3", 2, "AB");
    ASSERT_EQ(uid.size(), std::string("1.2.3.2").size() + 4 + 17);
    EXPECT_EQ(uid.substr(0, 11), "1.2.3.26566");
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    // UTC, and at most a little ahead of the clock (other tests may have stepped it).
    EXPECT_LE(std::llabs(tailSeconds(uid) - now), 5);

    EXPECT_EQ(MakeUID("1.2.3", 1, "0A").substr(0, 11), "1.2.3.14865");
    // Only the first eight characters of the seed count; an empty seed adds nothing.
    const std::string eight = MakeUID("9", 3, "ABCDEFGHIJ");
    EXPECT_EQ(eight.substr(0, 3 + 16), "9.36566676869707172");
    EXPECT_EQ(eight.size(), 3u + 16 + 17);
    EXPECT_EQ(MakeUID("9", 3, "").size(), 3u + 17);
}

TEST(DicomUid, RootSettingAndLengthLimit) {
    EXPECT_LE(std::string(kDefaultUidRoot).size(), kMaxUidRootLength);
    EXPECT_EQ(UidRoot(), kDefaultUidRoot);
    const std::string seed = "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF";  // 24 digits
    // A root of 29 characters leaves no room for all seed digits: they are cut, never the time.
    const std::string root29 = "1.2.826.0.1.3680043.9.7433.12";
    ASSERT_EQ(root29.size(), 29u);
    const std::string uid = MakeUID(root29, 3, seed);
    EXPECT_EQ(uid.size(), 64u);
    EXPECT_EQ(uid.substr(0, 32), root29 + ".32");
    EXPECT_TRUE(IsValidUid(uid));

    EXPECT_FALSE(SetUidRoot("1.2.826.0.1.3680043.9.7433.123"));  // 30 characters
    EXPECT_FALSE(SetUidRoot("1.2..3"));
    EXPECT_FALSE(SetUidRoot("1.2.x"));
    EXPECT_FALSE(SetUidRoot(""));
    EXPECT_EQ(UidRoot(), kDefaultUidRoot);
    ASSERT_TRUE(SetUidRoot("1.2.3.4"));
    EXPECT_EQ(MakeUID(1, "A").substr(0, 11), "1.2.3.4.165");
    // A hostile root given by a caller is not taken: the setting stands in for it.
    const std::string hostile = MakeUID("1.2/../../etc", 2, "A");
    EXPECT_EQ(hostile.substr(0, 11), "1.2.3.4.265");
    EXPECT_TRUE(SetUidRoot(kDefaultUidRoot));
}

TEST(DicomUid, MillionCallsFromFourThreadsAreUnique) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 250000;
    std::vector<std::vector<std::string>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            auto& out = results[size_t(t)];
            out.reserve(kPerThread);
            for (int i = 0; i < kPerThread; ++i) out.push_back(MakeUID(kDefaultUidRoot, 3, "BFEBFBFF"));
        });
    for (auto& th : threads) th.join();

    std::vector<std::string> all;
    all.reserve(size_t(kThreads) * kPerThread);
    for (auto& r : results)
        for (auto& s : r) all.push_back(std::move(s));
    ASSERT_EQ(all.size(), 1000000u);
    size_t bad = 0;
    for (const auto& s : all)
        if (s.size() > 64 || !matchesUidPattern(s)) ++bad;
    EXPECT_EQ(bad, 0u);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}
