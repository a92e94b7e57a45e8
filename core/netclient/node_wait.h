#pragma once
// A request to a node made while the window keeps answering: the request runs on a thread of
// its own, the window shows which node it waits for, and the person may leave the wait. A request
// left behind ends with its association (answer or network time-out) on its own thread; what it
// gives is dropped, and it touches nothing of the window's. The program's end asks whether such
// a thread still runs (EndNodeRequestThreads).
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// The threads that ask nodes while a window waits (a search's, a request's). None is detached:
// one the person left goes on until its node answers or the network time-out comes (minutes),
// and the program's end must know whether one still runs, and join those that ended, before its
// teardown.
struct TNodeRequestThreads {
    std::mutex m;
    std::condition_variable ended;
    int running = 0;
    // Each thread with the mark it sets as its last act (under m), after which it touches
    // nothing but its own leaving.
    std::vector<std::pair<std::thread, std::shared_ptr<bool>>> threads;
};
inline TNodeRequestThreads& NodeRequestThreads() {
    // Never destroyed: a thread still asking when the process ends finds it whole.
    static auto* threads = new TNodeRequestThreads;
    return *threads;
}

// Joins the threads past their last act; the others stay listed.
inline void JoinEndedNodeRequestThreads() {
    TNodeRequestThreads& s = NodeRequestThreads();
    std::vector<std::thread> past;
    {
        std::lock_guard g(s.m);
        for (auto it = s.threads.begin(); it != s.threads.end();) {
            if (!*it->second) {
                ++it;
                continue;
            }
            past.push_back(std::move(it->first));
            it = s.threads.erase(it);
        }
    }
    for (std::thread& t : past) t.join();
}

// Runs work on a listed thread; throws std::system_error when no thread can be had.
inline void StartNodeRequestThread(std::function<void()> work) {
    JoinEndedNodeRequestThreads();
    TNodeRequestThreads& s = NodeRequestThreads();
    auto past = std::make_shared<bool>(false);
    std::lock_guard g(s.m);
    std::thread t([work = std::move(work), past]() mutable {
        try {
            work();
        } catch (...) {
        }
        // What the work holds (the caller's shared part, its clients) goes before the last act.
        work = nullptr;
        TNodeRequestThreads& s = NodeRequestThreads();
        std::lock_guard g(s.m);
        *past = true;
        --s.running;
        s.ended.notify_all();
    });
    ++s.running;
    s.threads.emplace_back(std::move(t), std::move(past));
}

// Waits up to grace for every thread asking a node to end, a left one's included; then joins
// them and gives true. False when one still runs: the process must not run its teardown under it.
inline bool EndNodeRequestThreads(std::chrono::milliseconds grace) {
    TNodeRequestThreads& s = NodeRequestThreads();
    {
        std::unique_lock l(s.m);
        if (!s.ended.wait_for(l, grace, [&] { return s.running == 0; })) return false;
    }
    JoinEndedNodeRequestThreads();
    return true;
}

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
        StartNodeRequestThread([st, request] {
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
        });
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
