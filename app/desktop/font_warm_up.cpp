#include "app/desktop/font_warm_up.h"

#include <mutex>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QRawFont>

namespace korvel::app {

namespace {

// The last warm-up, which has waited for those before it. A process that ends without
// its application's end (an exit from elsewhere) leaves it be rather than abort.
struct LastWarmUp {
    std::thread thread;
    ~LastWarmUp() {
        if (thread.joinable()) thread.detach();
    }
};

std::mutex warmingLock;
LastWarmUp lastWarmUp;        // guarded by warmingLock
bool waitedAtTheEnd = false;  // guarded by warmingLock

void waitForTheLast() {
    std::thread last;
    {
        std::lock_guard guard(warmingLock);
        last = std::move(lastWarmUp.thread);
    }
    if (last.joinable()) last.join();
}

}  // namespace

void warmFonts(std::vector<std::function<QFont()>> fonts, std::shared_ptr<Executor::Door> door, Executor::Job warmed) {
    std::lock_guard guard(warmingLock);
    if (!std::exchange(waitedAtTheEnd, true)) qAddPostRoutine(waitForTheLast);
    lastWarmUp.thread = std::thread([before = std::move(lastWarmUp.thread), fonts = std::move(fonts), door = std::move(door),
                              warmed = std::move(warmed)]() mutable {
        if (before.joinable()) before.join();
        (void)QFontDatabase::families();
        for (const auto& make : fonts) {
            // Made here, each font's own data is this thread's.
            const QFont font = make();
            (void)QFontMetricsF(font).height();
            // The face's tables that shaping and drawing read, read whole now rather than
            // a page at a time as the first paint needs them.
            const QRawFont face = QRawFont::fromFont(font);
            for (const char* table : {"cmap", "hmtx", "loca", "glyf", "CFF ", "GDEF", "GSUB", "GPOS", "kern"})
                (void)face.fontTable(table);
        }
        door->post(std::move(warmed));
    });
}

}  // namespace korvel::app
