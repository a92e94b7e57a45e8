// Loading several views at once. The engines' work (reading the file, normalising, windowing
// and resampling) is most of a view's load and touches nothing outside its own engine, so the
// views of a page are loaded side by side on worker threads. Everything that reaches widgets or
// the owner (the engines' hooks included) waits for the calling thread, which replays it view
// by view in the given order; the pictures are the same bits as a load on the calling thread.
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>

#include "view/control/guarded.h"
#include "view/control/tdview.h"
#include "view/render/names.h"

namespace varkon::view {

namespace {

// The views' own workers: Qt's global pool is left to Qt's painting.
QThreadPool& loadPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
        return p;
    }();
    return *pool;
}

// Runs job(0) .. job(n - 1), each exactly once, on the calling thread and on free workers, and
// returns when all have ended. The calling thread takes jobs too, so nothing waits for a worker
// that a busy machine has not yet scheduled: a late worker finds no job left.
template <typename Job>
void runSideBySide(size_t n, Job&& job) {
    std::atomic<size_t> next{0};
    auto drain = [&] {
        for (size_t i; (i = next.fetch_add(1)) < n;) job(i);
    };
    QThreadPool& pool = loadPool();
    const int helpers = int(std::min<size_t>(n > 0 ? n - 1 : 0, size_t(pool.maxThreadCount())));
    QSemaphore done;
    for (int h = 0; h < helpers; ++h)
        pool.start([&] {
            drain();
            done.release();
        });
    drain();
    done.acquire(helpers);
}

// What an engine's hooks said during a load off the calling thread, in order.
struct HeldEvent {
    bool filenameChanged = false;  // else a message
    std::string text;
};

}  // namespace

void TdView::setDCMfilenames(const std::vector<std::pair<TdView*, QString>>& Loads) {
    struct Load {
        TdView* view = nullptr;
        bool direct = false;  // loaded on this thread as setDCMfilename does
        bool begun = false, aside = false, firstLoad = false;
        std::string name;
        std::vector<HeldEvent> held;
        std::exception_ptr failure;
    };
    std::vector<Load> loads(Loads.size());
    std::vector<size_t> aside;  // the loads done on workers
    for (size_t i = 0; i < Loads.size(); ++i) {
        Load& l = loads[i];
        l.view = Loads[i].first;
        if (!l.view) continue;
        const QString& file = Loads[i].second;
        const std::string ext = render::UpperExtension(detail::toLocal(file));
        // A folder stack shows its first frame through the widget while it is still being read,
        // and a plain picture is read with Qt's image readers: both stay on this thread.
        // A view named twice is loaded in turn, as two settings of its DCMfilename are.
        const bool twice = std::any_of(loads.begin(), loads.begin() + i, [&](const Load& o) { return o.view == l.view; });
        if (twice || l.view->E.LoadMultipleFiles || file.contains('*') || ext == ".JPG" || ext == ".BMP") {
            l.direct = true;
            continue;
        }
        detail::guarded([&] { l.begun = l.view->beginLoad(file, l.name, l.firstLoad); },
                [&l](auto& m) { l.view->sendMessage(m); });
        if (l.begun) {
            l.aside = true;
            aside.push_back(i);
        }
    }
    // The hooks are set aside for the workers' part: each engine records into its own list.
    std::vector<imageio::Notifier> messages(aside.size());
    std::vector<std::function<void()>> changes(aside.size());
    for (size_t k = 0; k < aside.size(); ++k) {
        Load& l = loads[aside[k]];
        render::ViewEngine& e = l.view->E;
        messages[k] = std::move(e.Message);
        changes[k] = std::move(e.FilenameChanged);
        e.Message = [&l](const std::string& m) { l.held.push_back({false, m}); };
        e.FilenameChanged = [&l] { l.held.push_back({true, {}}); };
    }
    runSideBySide(aside.size(), [&](size_t k) {
        Load& l = loads[aside[k]];
        try {
            l.view->E.SetFileName(l.name);
            // The screen's copy of the new picture is made here too, not at its paint.
            const render::Picture& p = l.view->E.Shown();
            if (!p.Error && p.Bits == 8 && p.Data.size() >= size_t(p.Width) * size_t(p.Height))
                l.view->Image->PrepareScreenCopy(p.Data.data(), p.Width, p.Height, p.Colors.data(), p.DataVersion);
        } catch (...) {
            l.failure = std::current_exception();
        }
    });
    for (size_t k = 0; k < aside.size(); ++k) {
        render::ViewEngine& e = loads[aside[k]].view->E;
        e.Message = std::move(messages[k]);
        e.FilenameChanged = std::move(changes[k]);
    }
    for (size_t i = 0; i < loads.size(); ++i) {
        Load& l = loads[i];
        if (!l.view) continue;
        if (l.direct) l.view->setDCMfilename(Loads[i].second);
        if (!l.aside) continue;
        detail::guarded([&] {
            for (const HeldEvent& h : l.held) {
                if (!h.filenameChanged) l.view->sendMessage(h.text);
                else if (l.view->E.FilenameChanged) l.view->E.FilenameChanged();
            }
            if (l.failure) std::rethrow_exception(l.failure);
            l.view->finishLoad(l.firstLoad);
        }, [&l](auto& m) { l.view->sendMessage(m); });
    }
}

}  // namespace varkon::view
