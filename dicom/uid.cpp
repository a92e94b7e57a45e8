/*
 * Builds UIDs from a root, a kind, seed digits and a time stamp that is unique within the process.
 * The time comes from a shared atomic counter that follows the clock but never repeats or goes
 * back, so threads need no lock.
 */
#include "dicom/uid.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace varkon::dicom {

namespace {

// Milliseconds since 1970 (UTC); each call gives a value above every earlier one.
int64_t nextUniqueMillis() {
    static std::atomic<int64_t> last{0};
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    int64_t prev = last.load(std::memory_order_relaxed);
    int64_t next;
    // A failed exchange reloads prev, and next is worked out again from it. With last at 1000 and
    // a clock at 1000 or stepped back to 990, the result is 1001.
    do {
        next = now > prev ? now : prev + 1;
    } while (!last.compare_exchange_weak(prev, next, std::memory_order_relaxed));
    return next;
}

// Writes exactly width digits with leading zeros, 7 in width 3 as "007"; width must not exceed the
// buffer.
void appendFixed(std::string& out, int64_t v, int width) {
    char buf[24];
    for (int i = width - 1; i >= 0; --i) {
        buf[i] = char('0' + v % 10);
        v /= 10;
    }
    out.append(buf, size_t(width));
}

}  // namespace

bool IsValidUid(const std::string& uid) { return uid.size() <= 64 && platform::IsDottedDigits(uid); }

std::string MakeUID(const std::string& Root, int Kind, const std::string& Seed) {
    std::string uid = (Root.size() <= kMaxUidRootLength && platform::IsDottedDigits(Root)) ? Root : UidRoot();
    uid += '.';
    uid += std::to_string(Kind < 0 ? 0u : unsigned(Kind));

    std::string seedDigits;
    // The cast keeps bytes above 127 positive: FF gives "255". "AB" gives "6566".
    for (size_t i = 0; i < Seed.size() && i < 8; ++i) seedDigits += std::to_string(static_cast<unsigned char>(Seed[i]));

    const int64_t ms = nextUniqueMillis();
    const std::time_t secs = std::time_t(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    std::string time;
    appendFixed(time, tm.tm_year + 1900, 4);
    appendFixed(time, tm.tm_mon + 1, 2);
    appendFixed(time, tm.tm_mday, 2);
    appendFixed(time, tm.tm_hour, 2);
    appendFixed(time, tm.tm_min, 2);
    appendFixed(time, tm.tm_sec, 2);
    appendFixed(time, ms % 1000, 3);

    // A 29-character root with ".3" and the 17 time digits takes 48, leaving room for 16 seed
    // digits. The time is kept whole because uniqueness rests on it.
    const size_t room = 64 - std::min<size_t>(64, uid.size() + time.size());
    if (seedDigits.size() > room) seedDigits.resize(room);
    uid += seedDigits;
    uid += time;
    return uid;
}

std::string MakeUID(int Kind, const std::string& Seed) { return MakeUID(UidRoot(), Kind, Seed); }

}  // namespace varkon::dicom
