/*
 * Wraps three ways out so that each asks effects.allowed first and calls inner only on a yes. The
 * returned functions own their copies of the table and of inner, and a refusal takes the form of
 * the wrapped call's own result.
 */
#include "app/player/music_gates.h"

#include "platform/media/mpris.h"

namespace korvel::app::MusicGates {
namespace {

std::string gateHost(const QUrl& url) {
    const std::string host = url.host().toStdString();
    return host.empty() ? "?" : host;
}

}  // namespace

Transport transport(LiveEffects effects, Transport inner) {
    return [effects = std::move(effects), inner = std::move(inner)](HttpRequest request) -> Async<HttpExchange> {
        if (effects.allowed("network " + gateHost(request.url))) return inner(std::move(request));
        // The refusal arrives through the exchange's completion, not as a throw from this call;
        // nullptr, as nothing is left to abort.
        return Async<HttpExchange>([](Completion<HttpExchange> done, Executor&) -> Async<HttpExchange>::Abort {
            done.fail(std::make_exception_ptr(LiveEffects::NotAvailable()));
            return nullptr;
        });
    };
}

BrowserPlayer::Connect bus(LiveEffects effects, BrowserPlayer::Connect inner) {
    return [effects = std::move(effects), inner = std::move(inner)](std::string* why) -> std::unique_ptr<platform::media::Bus> {
        if (effects.allowed("MPRIS bus (the browser's players)")) return inner(why);
        if (why) *why = "the bus isn't reached under tests";
        return nullptr;
    };
}

BrowserPlayer::Open open(LiveEffects effects, BrowserPlayer::Open inner) {
    return [effects = std::move(effects), inner = std::move(inner)](const QUrl& page) -> std::optional<BrowserPlayer::Opened> {
        if (!effects.allowed("browser page " + gateHost(page))) return std::nullopt;
        return inner(page);
    };
}

}  // namespace korvel::app::MusicGates
