#pragma once
// A transport that records each request and answers from a script, at once or when the
// test says so.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/client/http.h"

namespace korvel::app::testing {

struct FakeTransport {
    struct Shared {
        std::vector<HttpRequest> sent;
        std::deque<HttpExchange> replies;               // answered at once, in order
        std::deque<Completion<HttpExchange>> parked;    // when `replies` is empty
        // Answers the requests it knows at once, before the script and unrecorded; none:
        // every request is the script's.
        std::function<std::optional<HttpExchange>(const HttpRequest&)> aside;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    // Each request sent, as "METHOD /path", with "?query" when it has one.
    std::vector<std::string> sentLines() const {
        std::vector<std::string> out;
        for (const auto& r : shared->sent) {
            std::string line = r.method + " " + r.url.path().toStdString();
            if (r.url.hasQuery()) line += "?" + r.url.query().toStdString();
            out.push_back(std::move(line));
        }
        return out;
    }

    static HttpExchange reply(int status, std::string body, Headers headers = {}) {
        return HttpExchange{std::move(body), HttpResponse{true, status, std::move(headers)}};
    }

    Transport transport() const {
        auto s = shared;
        return [s](HttpRequest request) {
            return Async<HttpExchange>([s, request](Completion<HttpExchange> done, Executor&) -> Async<HttpExchange>::Abort {
                if (s->aside)
                    if (auto answered = s->aside(request)) {
                        done.resolve(std::move(*answered));
                        return {};
                    }
                s->sent.push_back(request);
                if (!s->replies.empty()) {
                    done.resolve(std::move(s->replies.front()));
                    s->replies.pop_front();
                } else {
                    s->parked.push_back(done);
                }
                return {};
            });
        };
    }
};

}  // namespace korvel::app::testing
