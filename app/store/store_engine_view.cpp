/*
 * Answers what the engine panel asks about the connection and the daemon's health by turning
 * observed fields into a link state, a status line and messages. Reads go through get(), so
 * whoever is bound to an answer is told when it changes. link() gives the bare state for code,
 * statusLine() the single sentence for people.
 */
#include "app/store/store_engine_view.h"

#include "app/store/domains/messages_domain.h"
#include "app/store/domains/quit_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/restart_needs.h"

namespace korvel::app {

PanelLink StoreEngineView::link() {
    const StoreConnection& now = reads_.connection.get();
    switch (now.state) {
        case StoreConnection::State::connected: return PanelLink{PanelLink::State::connected, {}};
        // Only this state carries the failure along; connected leaves it empty and connecting
        // falls out to the default PanelLink below.
        case StoreConnection::State::unreachable: return PanelLink{PanelLink::State::unreachable, now.failure};
        case StoreConnection::State::connecting: break;
    }
    return PanelLink{};
}

// The first match wins: a blocked daemon, then a build mismatch, then the connection. A blocked
// daemon therefore shows its own text even while connected with the equaliser on.
std::string StoreEngineView::statusLine() {
    if (const auto& blocked = reads_.health.daemonBlocked().get()) return blocked->text;
    if (auto mismatch = buildMismatch()) return mismatch->text;
    switch (reads_.connection.get().state) {
        case StoreConnection::State::connected:
            return reads_.health.enabled().get() ? "The equaliser is on." : "The equaliser is off.";
        case StoreConnection::State::connecting: return "Connecting to korvel's sound engine…";
        case StoreConnection::State::unreachable: return "korvel's sound engine isn't answering yet.";
    }
    return {};
}

std::optional<AppMessage> StoreEngineView::buildMismatch() {
    return reads_.health.buildMismatch();
}

std::vector<std::string> StoreEngineView::restartNeeded() { return restarts_.list.get(); }
std::optional<AppMessage> StoreEngineView::lastError() { return messages_.lastError().get(); }
std::optional<AppMessage> StoreEngineView::notice() { return messages_.notice().get(); }
bool StoreEngineView::menuBarClipping() { return sound_.menuBarClipping(); }
void StoreEngineView::relaunch() { quit_.relaunch(); }

}  // namespace korvel::app
