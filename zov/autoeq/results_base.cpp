/*
 * Chooses the download base from one optional setting. The answer starts as the public base and
 * changes only after curl has parsed the named address and it has passed the checks. A refusal
 * keeps the public base and adds a sentence, so the caller has a base to use either way.
 */
#include "zov/autoeq/results_base.h"

#include <memory>
#include <string_view>

#include <curl/curl.h>

#include "zov/autoeq/autoeq.h"

namespace zov::import {

namespace {

// Whether `url` has the part `which`.
bool has(CURLU* url, CURLUPart which) {
    char* part = nullptr;
    const bool present = curl_url_get(url, which, &part, 0) == CURLUE_OK && part != nullptr;
    curl_free(part);
    return present;
}

// curl allocates the text, so it is copied before it is freed. A part that cannot be had reads as
// empty, which matches neither the scheme nor the hosts allowed below.
std::string part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    std::string value;
    if (curl_url_get(url, which, &text, 0) == CURLUE_OK && text != nullptr) value = text;
    curl_free(text);
    return value;
}

}  // namespace

ResultsBase results_base(const char* value) {
    ResultsBase chosen{std::string(kResultsBase), std::nullopt};
    if (value == nullptr || value[0] == '\0') return chosen;
    const std::string named(value);
    auto refuse = [&](std::string_view why) {
        std::string sentence(kResultsVariable);
        sentence.append(" \"").append(named).append("\" ").append(why).append("; the public AutoEq results stay");
        chosen.refused = std::move(sentence);
        return chosen;
    };
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, named.c_str(), 0) != CURLUE_OK)
        return refuse("is not an address");
    // The parts as curl will use them, so that no spelling passes another host for a
    // loopback one.
    const std::string scheme = part(url.get(), CURLUPART_SCHEME);
    const std::string host = part(url.get(), CURLUPART_HOST);
    // The host is compared as text, so "localhost" is refused even where it resolves to loopback.
    if (scheme != "http" || (host != "127.0.0.1" && host != "[::1]"))
        return refuse("is not plain http to this machine's loopback (127.0.0.1 or [::1])");
    if (has(url.get(), CURLUPART_USER) || has(url.get(), CURLUPART_QUERY) || has(url.get(), CURLUPART_FRAGMENT))
        return refuse("has user information, a query or a fragment");
    std::string base = named;
    while (!base.empty() && base.back() == '/') base.pop_back();
    chosen.base = std::move(base);
    return chosen;
}

}  // namespace zov::import
