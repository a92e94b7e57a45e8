#pragma once
// Text read off a picture by OCR (Debian's tesseract, with its Thai and Greek data): the judge of
// what a page or a view paints, where the painted text is no text any more.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace varkon::testing {

// Fails the test unless tesseract runs and reads every language of `langs` ({"tha", "ell"}).
inline void ExpectOcrLanguages(const std::vector<std::string>& langs) {
    const auto r = platform::runProcess({"tesseract", "--list-langs"}, std::chrono::seconds(60));
    ASSERT_EQ(r.exitCode, 0) << "tesseract is missing: scripts/setup.sh installs it";
    for (const auto& l : langs)
        ASSERT_NE(r.out.find("\n" + l + "\n"), std::string::npos) << l << " is missing:\n" << r.out;
}

// The lines tesseract reads in a picture in the languages `langs` ("tha+eng"), the picture saved
// under `stem`.png first.
inline std::vector<std::u32string> OcrLines(const QImage& pic, const std::filesystem::path& stem, const std::string& langs) {
    const std::string png = stem.string() + ".png";
    EXPECT_TRUE(pic.save(QString::fromStdString(png)));
    // A block of lines; one thread, so that a busy machine reads as an idle one.
    const auto r = platform::runProcess({"tesseract", png, "stdout", "-l", langs, "--psm", "6"}, std::chrono::seconds(120),
                                        {}, {"OMP_THREAD_LIMIT=1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::u32string> lines;
    for (const QString& l : QString::fromStdString(r.out).split('\n', Qt::SkipEmptyParts))
        if (!l.trimmed().isEmpty()) lines.push_back(l.trimmed().toStdU32String());
    return lines;
}

// How many of the letters of `name` (blanks and commas aside) `line` holds in their order: the
// longest common subsequence, so that a letter misread or dropped costs one and no more.
inline int LettersInOrder(const std::u32string& name, const std::u32string& line) {
    std::u32string letters;
    for (char32_t c : name)
        if (c != U' ' && c != U',') letters += c;
    std::vector<int> prev(line.size() + 1, 0), cur(line.size() + 1, 0);
    for (char32_t a : letters) {
        for (size_t j = 1; j <= line.size(); ++j)
            cur[j] = a == line[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
        std::swap(prev, cur);
    }
    return prev.back();
}

// The line of `lines` that holds most of `name`'s letters in order, and that count.
inline std::pair<std::u32string, int> BestLine(const std::vector<std::u32string>& lines, const std::u32string& name) {
    std::pair<std::u32string, int> best{U"", 0};
    for (const auto& l : lines)
        if (const int n = LettersInOrder(name, l); n > best.second) best = {l, n};
    return best;
}

inline std::string Utf8(const std::u32string& s) { return QString::fromStdU32String(s).toStdString(); }

}  // namespace varkon::testing
