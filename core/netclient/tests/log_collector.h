#pragma once
// A log view for tests: keeps every line with its colour, from any thread.
#include <mutex>
#include <string>
#include <vector>

#include "core/processlog/log_text.h"

namespace varkon::core::testing {

class LogCollector : public TLogView {
public:
    void AddLine(const std::string& line, LineColour colour) override {
        std::lock_guard<std::mutex> g(m_);
        lines_.push_back({line, colour});
    }
    std::vector<LogLine> lines() const {
        std::lock_guard<std::mutex> g(m_);
        return lines_;
    }
    std::string text() const {
        std::string t;
        for (const auto& l : lines()) t += l.text + "\n";
        return t;
    }
    bool has(const std::string& part) const { return text().find(part) != std::string::npos; }
    void clear() {
        std::lock_guard<std::mutex> g(m_);
        lines_.clear();
    }
    // The colour of the first line holding the text; Black when none does.
    LineColour colourOf(const std::string& part) const {
        for (const auto& l : lines())
            if (l.text.find(part) != std::string::npos) return l.colour;
        return LineColour::Black;
    }

private:
    mutable std::mutex m_;
    std::vector<LogLine> lines_;
};

// Sets the program-wide log level for one test and puts it back.
struct ScopedLogLevel {
    int old;
    explicit ScopedLogLevel(int level) : old(LogLevel.exchange(level)) {}
    ~ScopedLogLevel() { LogLevel = old; }
};

}  // namespace varkon::core::testing
