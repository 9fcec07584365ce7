#include "app/ui/kit/popup/title_widths.h"

#include <algorithm>
#include <deque>
#include <future>
#include <memory>
#include <utility>
#include <thread>

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QThreadPool>

namespace korvel::app::ui {

namespace {

struct Kept {
    QString font;
    QHash<QString, double> widths;
};
Kept& keptWidths() {
    static Kept kept;
    return kept;
}

}  // namespace

QHash<QString, double>& TitleWidths::kept(const QFont& font) {
    Kept& kept = keptWidths();
    if (kept.font != font.key() || kept.widths.size() > kKept) {
        kept.widths.clear();
        kept.font = font.key();
    }
    return kept.widths;
}

namespace {

// A run measured ahead for the layer font of `key`: its titles and their widths, once the
// pool's thread has measured them. Main thread only; the newest few are kept.
struct Ahead {
    QString key;
    std::shared_future<std::pair<std::vector<QString>, std::vector<double>>> result;
};
std::deque<Ahead>& aheads() {
    static std::deque<Ahead> runs;
    return runs;
}

// The thread runs measured ahead take turns on: not the global pool, which Qt's raster
// engine spreads fills over and the program holds to one thread (a fill of the sheet's
// first frame would wait behind a run). Done with before the application takes its
// fonts down.
QThreadPool* aheadPool = nullptr;
QThreadPool& measuringAhead() {
    if (!aheadPool) {
        aheadPool = new QThreadPool;
        aheadPool->setMaxThreadCount(1);
        qAddPostRoutine([] {
            aheadPool->waitForDone();
            delete std::exchange(aheadPool, nullptr);
        });
    }
    return *aheadPool;
}

}  // namespace

void TitleWidths::measureAhead(std::vector<QString> titles, const QFont& keyFont, const QFont& font) {
    const QHash<QString, double>& known = kept(keyFont);
    std::erase_if(titles, [&](const QString& title) { return known.contains(title); });
    std::sort(titles.begin(), titles.end());
    titles.erase(std::unique(titles.begin(), titles.end()), titles.end());
    if (titles.size() < kAlone) return;  // measured at the opening as quickly
    measureAhead([titles = std::move(titles)]() mutable { return std::move(titles); }, keyFont, font);
}

void TitleWidths::measureAhead(std::function<std::vector<QString>()> titles, const QFont& keyFont, const QFont& font) {
    auto promise = std::make_shared<std::promise<std::pair<std::vector<QString>, std::vector<double>>>>();
    aheads().push_back({keyFont.key(), promise->get_future().share()});
    if (aheads().size() > 4) aheads().pop_front();
    // The widths kept so far, shared as they are now: the pool's thread reads its own
    // copy while the main thread keeps more.
    const QHash<QString, double> known = kept(keyFont);
    measuringAhead().start([promise, titles = std::move(titles), known, described = font.toString()]() mutable {
        std::vector<QString> left = titles();
        std::erase_if(left, [&](const QString& title) { return known.contains(title); });
        std::sort(left.begin(), left.end());
        left.erase(std::unique(left.begin(), left.end()), left.end());
        QFont own;
        own.fromString(described);
        std::vector<double> widths = measure(left, own);
        promise->set_value({std::move(left), std::move(widths)});
    });
}

void TitleWidths::takeAhead(const QFont& keyFont) {
    QHash<QString, double>& widths = kept(keyFont);
    auto& runs = aheads();
    for (const Ahead& run : runs) {
        if (run.key != keyFont.key()) continue;
        // Begun before this opening: waiting for it is sooner than measuring its titles again.
        const auto& [titles, measured] = run.result.get();
        for (std::size_t i = 0; i < titles.size() && widths.size() <= kKept; ++i) widths.insert(titles[i], measured[i]);
    }
    std::erase_if(runs, [&](const Ahead& run) { return run.key == keyFont.key(); });
}

// The calling thread measures the first share with the font it was given; each helper its
// own with a font made from the font's description, so that no font, and none of the font
// engines a font holds, is shared between threads (each thread keeps engines of its own).
std::vector<double> TitleWidths::measure(const std::vector<QString>& titles, const QFont& font) {
    std::vector<double> widths(titles.size());
    auto measureShare = [&titles, &widths](const QFont& in, std::size_t from, std::size_t to) {
        const QFontMetricsF metrics(in);
        for (std::size_t i = from; i < to; ++i) widths[i] = metrics.horizontalAdvance(titles[i]);
    };
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers = titles.size() < kAlone ? 0 : std::min<std::size_t>({3, titles.size() / kAlone, cores - 1});
    if (helpers == 0) {
        measureShare(font, 0, titles.size());
        return widths;
    }
    const QString described = font.toString();
    const std::size_t shares = helpers + 1;
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (std::size_t share = 1; share < shares; ++share)
        threads.emplace_back([&, share] {
            QFont own;
            own.fromString(described);
            measureShare(own, titles.size() * share / shares, titles.size() * (share + 1) / shares);
        });
    measureShare(font, 0, titles.size() / shares);
    for (std::thread& thread : threads) thread.join();
    return widths;
}

}  // namespace korvel::app::ui
