#include "zov/https/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace zov::remote_tls {
namespace {

struct Exchange {
    std::string body;
    Headers headers;
    std::size_t limit = 0;
    bool over_limit = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    std::size_t n = size * count;
    if (exchange->body.size() + n > exchange->limit) {
        exchange->over_limit = true;
        return 0;  // stops the transfer with CURLE_WRITE_ERROR
    }
    exchange->body.append(data, n);
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    std::size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        exchange->headers.clear();  // a new status line (after 100 Continue)
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) return n;
    std::string value = line.substr(colon + 1);
    std::size_t start = value.find_first_not_of(" \t");
    std::size_t end = value.find_last_not_of(" \t");
    value = start == std::string::npos ? "" : value.substr(start, end - start + 1);
    exchange->headers.emplace_back(line.substr(0, colon), value);
    return n;
}

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_loopback_host(const std::string& host) {
    return host == "127.0.0.1" || host == "[::1]" || host == "::1" || host == "localhost";
}

}  // namespace

bool url_allowed(const std::string& url, const HttpSettings& settings) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    char* host = nullptr;
    bool allowed = false;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        std::string s = scheme;
        allowed = s == "https" || (s == "http" && settings.loopback_http && is_loopback_host(host));
    }
    curl_free(scheme);
    curl_free(host);
    return allowed;
}

HttpClient::HttpClient(HttpSettings settings) : settings_(std::move(settings)) { global_init(); }

std::variant<HttpReply, HttpFailure> HttpClient::send(const HttpRequest& request) const {
    if (!url_allowed(request.url, settings_))
        return HttpFailure{HttpStage::build, "only https addresses are requested: " + request.url};
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return HttpFailure{HttpStage::build, "can't make an HTTP request"};
    Exchange exchange;
    exchange.limit = settings_.body_limit;
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, settings_.loopback_http ? "https,http" : "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(settings_.timeout).count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings_.ca_file.c_str());

    bool has_agent = false;
    std::unique_ptr<curl_slist, CurlFree> list;
    auto add = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next != nullptr) {
            (void)list.release();
            list.reset(next);
        }
    };
    for (const auto& [name, value] : request.headers) {
        if (ascii_iequal(name, "User-Agent")) has_agent = true;
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!has_agent) add("User-Agent: " + settings_.user_agent);
    add("Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

    if (request.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (request.method == "POST" || request.method == "PUT") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }

    CURLcode code = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
        std::string message = exchange.over_limit ? "the reply's body is over " + std::to_string(settings_.body_limit) + " bytes"
                              : error[0] != '\0' ? std::string(error)
                                                 : std::string(curl_easy_strerror(code));
        HttpStage stage = status == 0 && !exchange.over_limit ? HttpStage::connect : HttpStage::body;
        if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) stage = HttpStage::build;
        return HttpFailure{stage, message};
    }
    return HttpReply{static_cast<std::uint16_t>(status), std::move(exchange.headers), std::move(exchange.body)};
}

}  // namespace zov::remote_tls
