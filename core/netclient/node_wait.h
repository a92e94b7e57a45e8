#pragma once
// A request to a node made while the window keeps answering: the request runs on a thread of
// its own, the window shows which node it waits for, and the person may leave the wait. A request
// left behind ends with its association (answer or network time-out) on its own thread; what it
// gives is dropped, and it touches nothing of the window's.
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/processlog/log_text.h"

namespace varkon::core {

// How the window waits for nodes: answered tells whether every node awaited has answered,
// awaited names the first one still awaited. False: the person left the wait.
using TNodeWait = std::function<bool(const std::function<bool()>& answered, const std::function<std::string()>& awaited)>;

// Log lines of a request that may outlive the wait: passed on to the view while the wait lasts,
// dropped once it is over (the view may be gone by the time a request left behind ends).
class TWaitLogView : public TLogView {
public:
    explicit TWaitLogView(TLogView* to) : to_(to) {}
    void AddLine(const std::string& line, LineColour colour) override {
        std::lock_guard g(m_);
        if (to_) to_->AddLine(line, colour);
    }
    void Close() {
        std::lock_guard g(m_);
        to_ = nullptr;
    }

private:
    std::mutex m_;
    TLogView* to_;
};

// Runs request, which owns all it uses (it may outlive the caller), while wait holds the window
// naming node. True with request's result in out; false when the person left the wait (out as
// it was). Without a wait, or when no thread can be had, the request runs on this thread. An
// exception of the request is thrown here.
template <class Result>
bool AskNode(const TNodeWait& wait, const std::string& node, const std::function<Result()>& request, Result& out) {
    if (!wait) {
        out = request();
        return true;
    }
    struct Shared {
        std::mutex m;
        bool done = false;
        Result result{};
        std::exception_ptr failure;
    };
    auto st = std::make_shared<Shared>();
    try {
        std::thread([st, request] {
            Result r{};
            std::exception_ptr failure;
            try {
                r = request();
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard g(st->m);
            st->result = std::move(r);
            st->failure = failure;
            st->done = true;
        }).detach();
    } catch (const std::system_error&) {
        out = request();
        return true;
    }
    auto answered = [st] {
        std::lock_guard g(st->m);
        return st->done;
    };
    if (!wait(answered, [node] { return node; }) && !answered()) return false;
    std::lock_guard g(st->m);
    if (st->failure) std::rethrow_exception(st->failure);
    out = std::move(st->result);
    return true;
}

}  // namespace varkon::core
