#include "zov/services/daemon.h"

#include <algorithm>
#include <memory>

#include "zov/engine/control.h"
#include "zov/http/server.h"
#include "zov/http/serving_thread.h"
#include "zov/support/threads.h"

namespace zov {

namespace json = korvel::json;

std::atomic<Daemon*> DAEMON{nullptr};
std::atomic<std::uint64_t> Daemon::IN_FLIGHT{0};

void publish(Daemon* daemon) { DAEMON.store(daemon); }

Daemon::Daemon(DaemonConfig config)
    : port(config.port), data_folder(config.data_folder), phone_page(std::move(config.phone_page)),
      safe_mode(std::move(config.safe_mode)), store(config.data_folder / "zov.json", hub) {
    store.follow(StoreService::Followers{
        .current_output = [this] { return *engine.current_output.lock(); },
        // The epoch tells every Sweep Tune tone that its preview is gone.
        .preview_dropped = [this] { engine.stop_epoch.fetch_add(1); },
        .snapshot = [this](const Store& committed) { return state(committed); },
        .plan = [this](Store& held, const std::function<void()>& release) { engine.replan_held(held, release); },
        .handed =
            [this](json::Value& snapshot) {
                if (engine.control) {
                    // The frame carries the faults as they stand after the new chain was handed.
                    engine.control->refresh_faults();
                    snapshot["plugin_errors"] = engine.control->faults().json();
                }
            },
        .plugin_loaded = [this](std::string_view id) { return std::holds_alternative<PluginHandle>(plugins.find(id)); },
    });
    engine.sound_may_start = [this] { spectrum_streams.sound_may_start(); };
    playback.retell = [this] { retell(std::nullopt); };
    now_playing.retell = [this] { retell(std::nullopt); };
}

void Daemon::add_cleanup(WayOut place, std::function<void()> step) {
    cleanup_steps_.emplace_back(place, std::move(step));
}

void Daemon::cleanup() {
    std::call_once(cleaned_, [this] {
        std::stable_sort(cleanup_steps_.begin(), cleanup_steps_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [place, step] : cleanup_steps_) step();
    });
}

void Daemon::serve_requests(http::Server& server) {
    // Reads are served beside the loop, each on its connection's thread: a write holds
    // the loop while it saves "zov.json", and a read needs no more of the store than its
    // committed state. Phones' requests already run beside the loop and beside each
    // other, so every row is safe on another thread, several at once.
    server.serve_reads([this](const request::Request& request) { return reads_alone(request); },
                       [this](request::Request request) {
                           threads::run_critical("read-requests", [&] { dispatch(std::move(request)); });
                       });
    // The server's requests end only once no read is being served, so the way out that
    // follows never runs beside one.
    while (auto request = server.next()) dispatch(std::move(*request));
}

bool Daemon::reads_alone(const request::Request& request) const {
    // A room measurement's stimulus lease lapses 80 ms after its last renewal, so a
    // renewal may not queue behind a write that saves to disk: it takes only the locks of
    // the lease, the controller's mailbox, the engine and a look at the store, as a read
    // does.
    if (request.method() == "POST") return split_target(request.target()).path == "/measure/stimulus";
    if (request.method() != "GET") return false;
    auto found = router.find(request.method(), split_target(request.target()).path);
    return found && found->action->kind == RowKind::reply;
}

void Daemon::dispatch(request::Request request) {
    if (auto refusal = gate(request, port)) {
        respond(std::move(request), std::move(*refusal));
        return;
    }
    auto [path, query] = split_target(request.target());
    serve(std::move(request), std::move(path), std::move(query), std::nullopt);
}

void Daemon::serve(request::Request request, std::string path, std::string query,
                   std::optional<std::string> caller) {
    auto found = router.find(request.method(), path);
    if (found && found->action->kind == RowKind::stream) {
        found->action->stream(StreamCall{std::move(request), std::move(path), std::move(query), std::move(caller),
                                         std::move(found->params)});
        return;
    }
    if (found && found->action->kind == RowKind::download) {
        hand_to_download(std::move(request), std::move(path), std::move(query), std::move(caller));
        return;
    }
    FROM_PHONE = caller.has_value();
    finish(std::move(request), path, query);
    FROM_PHONE = false;
}

void Daemon::hand_to_download(request::Request request, std::string path, std::string query,
                              std::optional<std::string> caller) {
    if (IN_FLIGHT.fetch_add(1) >= kMaxDownloads) {
        IN_FLIGHT.fetch_sub(1);
        respond(std::move(request), StatusText{503, "busy with other downloads"});
        return;
    }
    auto owned = std::make_shared<request::Request>(std::move(request));
    const bool started = spawn_serving("autoeq-download", owned,
                                       [this, owned, path = std::move(path), query = std::move(query),
                                        from_phone = caller.has_value()] {
                                           FROM_PHONE = from_phone;
                                           // The slot is free before the caller reads the
                                           // answer, so its next download is not "busy".
                                           finish_with(std::move(*owned), path, query, {},
                                                       [] { IN_FLIGHT.fetch_sub(1); });
                                           FROM_PHONE = false;
                                       });
    if (!started) IN_FLIGHT.fetch_sub(1);
}

bool Daemon::finish(request::Request request, std::string_view path, std::string_view query) {
    return finish_with(std::move(request), path, query, {});
}

bool Daemon::finish_with(request::Request request, std::string_view path, std::string_view query,
                         const std::function<void(korvel::json::Value&)>& adjust,
                         const std::function<void()>& answering) {
    auto body = request.read_body(kBodyLimit);
    if (body.error) {
        if (answering) answering();
        respond(std::move(request), StatusText{400, "read body: " + *body.error});
        return false;
    }
    clear_reply_slots();
    Routed routed = handle(request.method(), path, query, body.bytes);
    if (adjust)
        if (auto* value = std::get_if<korvel::json::Value>(&routed)) adjust(*value);
    auto replacement = take_reply_body();
    auto revision = take_reply_revision();
    auto text = take_reply_text();
    if (answering) answering();
    if (text && !refused(routed)) {
        respond_text(std::move(request), std::move(*text), revision);
        return true;
    }
    auto [status, reply] = reply_body(std::move(routed), std::move(replacement));
    respond_json(std::move(request), status, std::move(reply), revision);
    return status >= 200 && status <= 299;
}

Routed Daemon::handle(std::string_view method, std::string_view path, std::string_view query,
                      std::string_view body) {
    return router.handle(method, path, query, body);
}

}  // namespace zov
