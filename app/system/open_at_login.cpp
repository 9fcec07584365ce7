/*
 * Keeps one observed status in step with a login item that may be slow to read. Switching and
 * pointing at another item read the status back directly, while refresh awaits `read`; the counter
 * `looks` decides whether an awaited answer still counts.
 */
#include "app/system/open_at_login.h"

#include <thread>

#include "app/support/log.h"

namespace korvel::app {

OpenAtLogin& OpenAtLogin::shared() {
    // Never destroyed, so references to it stay valid while the process shuts down.
    static auto* model = new OpenAtLogin();
    return *model;
}

OpenAtLogin::OpenAtLogin() : item(std::make_shared<MainAppLoginItem>(LiveEffects::inert())) {
    read = [](std::shared_ptr<LoginItemControl> control) {
        return Async<ServiceStatus>([control](Completion<ServiceStatus> done, Executor&) -> Async<ServiceStatus>::Abort {
            std::thread([control, done] { done.resolve(control->status()); }).detach();
            return nullptr;
        });
    };
}

void OpenAtLogin::use(std::shared_ptr<LoginItemControl> control) {
    item = std::move(control);
    ++looks;
    status.set(item->status());
}

void OpenAtLogin::set(bool on) {
    try {
        item->set(on);
    } catch (const std::exception& e) {
        logFailed(std::string("turning Open at Login ") + (on ? "on" : "off"), e);
    }
    // Runs after a failure too. Raising the counter first discards a read begun before the switch:
    // one that started at 4 finds 5 and is dropped.
    ++looks;
    status.set(item->status());
}

void OpenAtLogin::applyDefault() {
    if (!defaults || defaults->text("OpenAtLoginDefault") == "done") return;
    // Remembered first: a registration that fails is not tried again.
    defaults->set("OpenAtLoginDefault", "done");
    set(true);
}

Task<void> OpenAtLogin::refresh() {
    // A later read, switch or change of item makes this read's answer stale.
    const int asked = ++looks;
    ServiceStatus now = co_await read(item);
    if (looks == asked) status.set(now);
}

}  // namespace korvel::app
