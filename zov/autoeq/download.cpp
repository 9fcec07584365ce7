/*
 * Fetches one address with curl into memory, under a byte limit, a time limit and https, with
 * plain http allowed for loopback alone. `fetch` sets up the handle, curl hands the body to `take`
 * piece by piece, and `fetch` then judges the status, the size and curl's own result in that
 * order. `download` adds the UTF-8 check and the "AutoEq download: " prefix, which `fetch` leaves
 * off its sentences.
 */
#include "zov/autoeq/download.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/status_text.h"
#include "zov/support/utf8.h"

namespace zov::import {

namespace {

constexpr std::string_view kPrefix = "AutoEq download: ";

DownloadFailure failure(std::string_view description) {
    return DownloadFailure{std::string(kPrefix) + std::string(description)};
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct PartDeleter {
    void operator()(char* part) const { curl_free(part); }
};
using Part = std::unique_ptr<char, PartDeleter>;

// Gives null when the part can't be had. Curl allocates the text, so it must be released with
// `curl_free`.
Part url_part(CURLU* url, CURLUPart which) {
    char* part = nullptr;
    if (curl_url_get(url, which, &part, 0) != CURLUE_OK) return nullptr;
    return Part(part);
}

struct Transfer {
    CURL* easy;
    std::size_t limit;
    std::string body;
    bool over_limit = false;
};

bool success(long status) { return status >= 200 && status <= 299; }

// Takes body bytes while the status is 2xx and the body stays within the limit;
// anything else ends the transfer.
std::size_t take(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    // Returning fewer bytes than were offered makes curl abort, so an error page is never stored.
    if (!success(status)) return 0;
    // The subtraction can't wrap, as the body never grows past the limit. With a limit of 10 and 8
    // bytes held, a piece of 2 fits and a piece of 3 is refused.
    if (bytes > transfer.limit - transfer.body.size()) {
        transfer.over_limit = true;
        return 0;
    }
    transfer.body.append(data, bytes);
    return bytes;
}

// What a failed transfer means to the user, for the failures a user can act on: no
// network, a server that cannot be reached, no answer in time, no secure connection.
// Other failures keep curl's own description.
std::string described(CURLcode code, const char* detail) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "this computer seems to be offline. Check its internet connection, then try again.";
        case CURLE_COULDNT_CONNECT:
            return "the server can't be reached. Check that this computer is online, then try again.";
        case CURLE_OPERATION_TIMEDOUT: return "the server took too long to answer. Try again in a moment.";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
            return "a secure connection to the server couldn't be made. Try again later.";
        default: break;
    }
    // `detail` is the transfer's error buffer; when curl wrote nothing there, the general text for
    // the code is used.
    return detail[0] != '\0' ? detail : curl_easy_strerror(code);
}

// Threads that arrive during the first call wait until it has finished, so no handle is made
// before the setup.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::variant<Fetched, DownloadFailure> fetch(std::string_view address, std::size_t limit, const Agent& agent) {
    global_init();
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!url || !easy) return DownloadFailure{"out of memory"};
    if (curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK)
        return DownloadFailure{"bad address"};
    // The address as curl will use it decides the protocol, so that user information
    // or other tricks in the text cannot pass an outside host for a loopback one.
    Part scheme = url_part(url.get(), CURLUPART_SCHEME);
    Part host = url_part(url.get(), CURLUPART_HOST);
    if (!scheme || !host) return DownloadFailure{"bad address"};
    const std::string_view host_text(host.get());
    const bool loopback = host_text == "127.0.0.1" || host_text == "[::1]";
    // An http address of an outside host gets "https" here, so curl refuses it when the transfer
    // starts.
    const char* protocols = std::string_view(scheme.get()) == "http" && loopback ? "http" : "https";

    char error[CURL_ERROR_SIZE] = {};
    Transfer transfer{easy.get(), limit, {}};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_CURLU, url.get());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
    // A redirect ends as its 3xx status, reported below as a failure, so the body comes from the
    // address given and no other.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 0L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, agent.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(agent.time_limit.count()));
    // Without this curl may use signals to time out name lookups, which does not suit a process
    // with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Stops a body whose declared length is over the limit; `take` covers those that declare none.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, take);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    if (loopback) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    const CURLcode code = curl_easy_perform(e);

    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    // Checked first: when `take` stops at a 404, curl's result is merely a write error, and the
    // status says more.
    if (status != 0 && !success(status)) return DownloadFailure{korvel::http_status_text(status)};
    if (transfer.over_limit || code == CURLE_FILESIZE_EXCEEDED)
        return DownloadFailure{"the body is over " + std::to_string(limit) + " bytes"};
    if (code != CURLE_OK) return DownloadFailure{described(code, error)};
    Fetched out{std::move(transfer.body), {}};
    char* type = nullptr;
    // The text belongs to the handle, so it is copied before the handle goes.
    if (curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) out.content_type = type;
    return out;
}

std::variant<std::string, DownloadFailure> download(std::string_view address, std::size_t limit,
                                                    const Agent& agent) {
    auto fetched = fetch(address, limit, agent);
    if (auto* failed = std::get_if<DownloadFailure>(&fetched)) return failure(failed->sentence);
    Fetched& got = std::get<Fetched>(fetched);
    if (!utf8::valid(got.body)) return failure("the body is not UTF-8 text");
    return std::move(got.body);
}

}  // namespace zov::import
