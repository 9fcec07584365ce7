/*
 * Works as an ACME client for an account that is already registered, and builds the certificate
 * request and reads the dates this needs. `open` loads the key and the directory; from then on
 * each signed request goes through `post`, which keeps the nonce of one reply for the next
 * request. An order passes from `new_order` through `authorization` and `ready` to `settle`, then
 * to `finalize` and `certificate`. The kept nonce is changed without a lock here, so calls that
 * post on one account must not overlap.
 */
#include "zov/https/acme_client.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>

#include "base/status_text.h"
#include "zov/https/encoding.h"

namespace zov::remote_tls {
namespace json = korvel::json;
namespace {

// "HTTP 400: urn:ietf:params:acme:error:malformed: the detail" from a problem document.
std::string problem_text(const HttpReply& reply) {
    // The status is set before the body is parsed, so a reply that is not JSON, such as a proxy's
    // error page, still gives a usable text.
    std::string out = korvel::http_status_text(reply.status);
    try {
        json::Value problem = json::parse(reply.body);
        if (const json::Value* type = json::find(problem, "type"); type != nullptr && type->is_string())
            out += ": " + type->get<std::string>();
        if (const json::Value* detail = json::find(problem, "detail"); detail != nullptr && detail->is_string())
            out += ": " + detail->get<std::string>();
    } catch (const json::Error&) {
    }
    return out;
}

// For an error object inside an order or a challenge, which has no HTTP status of its own. The
// result is never empty: with neither member it is "an unnamed problem", and with only a detail it
// is the detail without a leading colon.
std::string problem_of(const json::Value& error) {
    std::string out;
    if (const json::Value* type = json::find(error, "type"); type != nullptr && type->is_string()) out = type->get<std::string>();
    if (const json::Value* detail = json::find(error, "detail"); detail != nullptr && detail->is_string())
        out += (out.empty() ? "" : ": ") + detail->get<std::string>();
    return out.empty() ? "an unnamed problem" : out;
}

// A body that doesn't parse counts as some other error, so `post` reports it instead of sending
// again.
bool is_bad_nonce(const HttpReply& reply) {
    try {
        json::Value problem = json::parse(reply.body);
        const json::Value* type = json::find(problem, "type");
        return type != nullptr && type->is_string() && type->get<std::string>() == "urn:ietf:params:acme:error:badNonce";
    } catch (const json::Error&) {
        return false;
    }
}

// A missing member and one that isn't a string both read as empty, so callers need one test for
// "not offered".
std::string string_member(const json::Value& object, std::string_view key) {
    const json::Value* member = json::find(object, key);
    return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

// One deleter for three OpenSSL types; the overload is chosen by the pointer that `unique_ptr`
// holds.
struct ReqFree {
    void operator()(X509_REQ* r) const { X509_REQ_free(r); }
    void operator()(X509_NAME* n) const { X509_NAME_free(n); }
    void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};

}  // namespace

// Checks up front what the other methods rely on: a key that reads, and a directory with newNonce
// and newOrder, which `post` and `new_order` then use unchecked. renewalInfo may be missing and is
// tested where it is used. Nothing signed is sent here, so an account URL the CA doesn't know
// shows only at the first `post`.
Result<std::shared_ptr<AcmeAccount>> AcmeAccount::open(const Credentials& credentials, std::shared_ptr<HttpsAcme> http,
                                                       RetryPolicy retry) {
    std::shared_ptr<AcmeAccount> account(new AcmeAccount());
    account->http_ = std::move(http);
    account->retry_ = retry;
    account->account_url_ = credentials.account_url;
    auto der = unb64url(credentials.key);
    if (!der) return Fault{"the CA: the account key isn't base64url"};
    auto key = read_pkcs8(*der);
    if (failed(key)) return Fault{"the CA: the account key: " + sentence(key)};
    account->key_ = std::move(std::get<Key>(key));
    auto jwk = jwk_of(account->key_.get());
    if (failed(jwk)) return Fault{"the CA: " + sentence(jwk)};
    account->jwk_ = std::get<Jwk>(jwk);
    auto reply = account->http_->request(HttpRequest{"GET", credentials.directory, {}, std::nullopt});
    if (failed(reply)) return Fault{"the CA: " + sentence(reply)};
    const HttpReply& r = std::get<HttpReply>(reply);
    if (r.status != 200) return Fault{"the CA: the directory: " + korvel::http_status_text(r.status)};
    try {
        account->directory_ = json::parse(r.body);
        json::expect_object(account->directory_, "a directory");
    } catch (const json::Error& e) {
        return Fault{"the CA: the directory: " + std::string(e.what())};
    }
    for (const char* member : {"newNonce", "newOrder"})
        if (string_member(account->directory_, member).empty())
            return Fault{"the CA: the directory has no " + std::string(member)};
    return account;
}

// The value ACME challenges are answered with: the thumbprint of the account key ties the token to
// this account.
std::string AcmeAccount::key_authorization(const std::string& token) const { return token + "." + thumbprint(jwk_); }

// Sends one signed request, at most three times, and repeats only after a badNonce refusal that
// brought a new nonce. No payload and an empty object differ: the first reads a resource, the
// second, as `ready` sends it, is signed as an object and asks the CA to act.
Result<HttpReply> AcmeAccount::post(const std::string& url, const std::optional<json::Value>& payload) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!nonce_) {
            auto reply = http_->request(HttpRequest{"HEAD", string_member(directory_, "newNonce"), {}, std::nullopt});
            if (failed(reply)) return Fault{sentence(reply)};
            nonce_ = header(std::get<HttpReply>(reply).headers, "Replay-Nonce");
            if (!nonce_) return Fault{"the CA gave no nonce"};
        }
        json::Value protected_header = json::Value::object();
        protected_header["alg"] = "ES256";
        protected_header["kid"] = account_url_;
        protected_header["nonce"] = *nonce_;
        protected_header["url"] = url;
        // A nonce is good for one request, so it is dropped before sending. If signing or the
        // exchange then fails, none is left over, and the next call fetches a new one.
        nonce_.reset();
        // POST-as-GET signs an empty payload.
        auto signed_ = jws_bytes(key_.get(), protected_header, payload ? json::write(*payload) : std::string());
        if (failed(signed_)) return Fault{sentence(signed_)};
        const json::Value& request = std::get<json::Value>(signed_);
        auto reply = http_->request(HttpRequest{"POST", url, {{"Content-Type", "application/jose+json"}}, json::write(request)});
        if (failed(reply)) return Fault{sentence(reply)};
        HttpReply& r = std::get<HttpReply>(reply);
        // Taken before the status is looked at, because error replies carry a nonce too and the
        // next attempt needs it.
        nonce_ = header(r.headers, "Replay-Nonce");
        if (r.status >= 200 && r.status < 300) return std::move(r);
        if (!(is_bad_nonce(r) && nonce_)) return Fault{problem_text(r)};
    }
    return Fault{"the CA kept refusing nonces"};
}

// The URL comes from the caller, since an order's body doesn't contain it. Status, authorizations
// and finalize must be there; certificate and error are optional, as an order gets them only later
// or not at all.
Result<Order> AcmeAccount::read_order(const std::string& url, const HttpReply& reply) {
    try {
        json::Value v = json::parse(reply.body);
        json::expect_object(v, "an order");
        Order order;
        order.url = url;
        order.status = json::to_string(json::need(v, "status"), "status");
        for (const auto& a : json::need(v, "authorizations")) order.authorizations.push_back(json::to_string(a, "authorizations"));
        order.finalize = json::to_string(json::need(v, "finalize"), "finalize");
        if (std::string c = string_member(v, "certificate"); !c.empty()) order.certificate = c;
        if (const json::Value* error = json::find(v, "error"); error != nullptr && error->is_object())
            order.error = problem_of(*error);
        return order;
    } catch (const json::Error& e) {
        return Fault{"the order doesn't read: " + std::string(e.what())};
    }
}

Result<Order> AcmeAccount::new_order(const std::string& identifier, const std::optional<std::string>& replaces) {
    // Naming a replaced certificate belongs to ACME's renewal information extension, so without
    // that directory entry the call ends before an order is made.
    if (replaces && string_member(directory_, "renewalInfo").empty())
        return Fault{"the CA offers no renewal information to name a replaced certificate"};
    json::Value id = json::Value::object();
    id["type"] = "dns";
    id["value"] = identifier;
    json::Value payload = json::Value::object();
    payload["identifiers"] = json::Value::array({id});
    if (replaces) payload["replaces"] = *replaces;
    auto reply = post(string_member(directory_, "newOrder"), payload);
    if (failed(reply)) return Fault{sentence(reply)};
    // This header is the only place the order's URL is given, and without it the order could not
    // be polled.
    auto location = header(std::get<HttpReply>(reply).headers, "Location");
    if (!location) return Fault{"the CA named no order"};
    return read_order(*location, std::get<HttpReply>(reply));
}

Result<Authorization> AcmeAccount::authorization(const std::string& url) {
    auto reply = post(url, std::nullopt);
    if (failed(reply)) return Fault{sentence(reply)};
    try {
        json::Value v = json::parse(std::get<HttpReply>(reply).body);
        json::expect_object(v, "an authorization");
        Authorization a;
        a.status = json::to_string(json::need(v, "status"), "status");
        a.identifier = json::to_string(json::need(json::need(v, "identifier"), "value"), "value");
        // Challenges of every type are kept, and members they lack read as empty, so the caller
        // picks one by its type.
        for (const auto& c : json::need(v, "challenges"))
            a.challenges.push_back(Challenge{string_member(c, "type"), string_member(c, "url"), string_member(c, "token")});
        return a;
    } catch (const json::Error& e) {
        return Fault{"the authorization doesn't read: " + std::string(e.what())};
    }
}

// The empty object tells the CA to start validating. No value back means only that the CA took the
// request and reported no error yet; how validation ended is learned from `settle`.
Outcome AcmeAccount::ready(const Challenge& challenge) {
    auto reply = post(challenge.url, json::Value::object());
    if (failed(reply)) return sentence(reply);
    try {
        json::Value v = json::parse(std::get<HttpReply>(reply).body);
        // The request has already succeeded by its status, so a body that doesn't parse is passed
        // over and only a stated error counts.
        if (const json::Value* error = json::find(v, "error"); error != nullptr && error->is_object()) return problem_of(*error);
    } catch (const json::Error&) {
    }
    return std::nullopt;
}

// Reads the order until its status is one of `until`, or the time limit would be passed. A wanted
// status is returned as an order even when it is "invalid", so callers that list it must check the
// status themselves.
Result<Order> AcmeAccount::poll(const std::string& url, std::initializer_list<std::string_view> until) {
    auto began = std::chrono::steady_clock::now();
    auto pause = std::chrono::duration<double, std::milli>(retry_.first);
    for (;;) {
        auto reply = post(url, std::nullopt);
        if (failed(reply)) return Fault{sentence(reply)};
        auto order = read_order(url, std::get<HttpReply>(reply));
        if (failed(order)) return order;
        const Order& o = std::get<Order>(order);
        for (auto status : until)
            if (o.status == status) return order;
        // Tested after the wanted statuses, so that an invalid order the caller asked for comes
        // back whole, with its error, and not as a fault.
        if (o.error) return Fault{*o.error};
        // A readable Retry-After replaces this one wait, while `pause` keeps growing by itself.
        // With a first pause of 1 s and a factor of 2, the waits are 1, 2 and 4 s; a Retry-After
        // of 5 on the second reply makes them 1, 5 and 4 s.
        auto wait = pause;
        if (auto after = header(std::get<HttpReply>(reply).headers, "Retry-After")) {
            if (auto seconds = retry_after_seconds(*after, static_cast<std::int64_t>(std::time(nullptr))))
                wait = std::chrono::duration<double, std::milli>(*seconds * 1000.0);
        }
        // The coming wait is counted in, so the call gives up at once rather than sleep up to the
        // limit and fail afterwards.
        if (std::chrono::steady_clock::now() - began + wait >= retry_.limit)
            return Fault{"the order is still " + o.status + " after " +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(retry_.limit).count()) + " s"};
        std::this_thread::sleep_for(wait);
        pause *= static_cast<double>(retry_.factor);
    }
}

// "valid" is listed too, so an order that is already past "ready" ends the wait instead of running
// into the time limit.
Result<Order> AcmeAccount::settle(const std::string& order_url) { return poll(order_url, {"ready", "invalid", "valid"}); }

// The order returned may still be in processing; `certificate` does the waiting. It keeps the
// order's own URL, not the finalize URL, because that is the one to poll.
Result<Order> AcmeAccount::finalize(const Order& order, const std::string& csr_der) {
    json::Value payload = json::Value::object();
    payload["csr"] = b64url(csr_der);
    auto reply = post(order.finalize, payload);
    if (failed(reply)) return Fault{sentence(reply)};
    return read_order(order.url, std::get<HttpReply>(reply));
}

Result<std::string> AcmeAccount::certificate(const Order& order) {
    Order current = order;
    // The order passed in may date from `finalize`, so it is read again unless it was already
    // valid.
    if (current.status != "valid") {
        auto polled = poll(order.url, {"valid", "invalid"});
        if (failed(polled)) return Fault{sentence(polled)};
        current = std::get<Order>(polled);
    }
    if (current.status == "invalid") return Fault{"the order turned invalid" + (current.error ? ": " + *current.error : std::string())};
    if (!current.certificate) return Fault{"the order names no certificate"};
    auto reply = post(*current.certificate, std::nullopt);
    if (failed(reply)) return Fault{sentence(reply)};
    return std::get<HttpReply>(reply).body;
}

// A plain unsigned GET, so it leaves the nonce alone. A CA without the extension gives
// `NoRenewalInfo`, apart from the faults of a CA that offers it. `now` only serves to turn a
// Retry-After given as a date into seconds.
std::variant<RenewalInfo, NoRenewalInfo, Fault> AcmeAccount::renewal_info(const std::string& certificate_id, std::uint64_t now) {
    std::string base = string_member(directory_, "renewalInfo");
    if (base.empty()) return NoRenewalInfo{};
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Trailing slashes were cut from the base, so that exactly one stands before the id:
    // "/renewal/" and "abc" give "/renewal/abc".
    auto reply = http_->request(HttpRequest{"GET", base + "/" + certificate_id, {}, std::nullopt});
    if (failed(reply)) return Fault{sentence(reply)};
    const HttpReply& r = std::get<HttpReply>(reply);
    if (r.status != 200) return Fault{problem_text(r)};
    auto after_text = header(r.headers, "Retry-After");
    // The result must say when to ask again, so a reply without this header is a fault even if its
    // window reads.
    if (!after_text) return Fault{"no Retry-After"};
    auto after = retry_after_seconds(*after_text, static_cast<std::int64_t>(now));
    if (!after) return Fault{"a Retry-After that doesn't read"};
    try {
        json::Value v = json::parse(r.body);
        const json::Value& window = json::need(v, "suggestedWindow");
        auto start = rfc3339_seconds(json::to_string(json::need(window, "start"), "start"));
        auto end = rfc3339_seconds(json::to_string(json::need(window, "end"), "end"));
        if (!start || !end) return Fault{"a window that doesn't read"};
        return RenewalInfo{*start, *end, *after};
    } catch (const json::Error& e) {
        return Fault{e.what()};
    }
}

// Gives a DER PKCS#10 request that holds the public half of `key` and is signed with the same key.
Result<std::string> certificate_request(EVP_PKEY* key, const std::string& hostname) {
    // The name goes in as one dNSName built here, never through OpenSSL's configuration
    // syntax, where a "," in the text would add names of its own.
    std::unique_ptr<X509_REQ, ReqFree> request(X509_REQ_new());
    // Left empty on purpose: the host name stands only in the subject alternative name extension.
    std::unique_ptr<X509_NAME, ReqFree> subject(X509_NAME_new());
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    GENERAL_NAME* name = GENERAL_NAME_new();
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    bool ok = names != nullptr && name != nullptr && text != nullptr &&
              ASN1_STRING_set(text, hostname.data(), static_cast<int>(hostname.size())) == 1;
    if (ok) {
        // From here `name` owns `text`, and after the push `names` owns `name`. Each pointer is
        // cleared once it is handed over, so the frees below, which accept null, release
        // everything exactly once whichever step failed.
        GENERAL_NAME_set0_value(name, GEN_DNS, text);
        text = nullptr;
        ok = sk_GENERAL_NAME_push(names, name) > 0;
        if (ok) name = nullptr;
    }
    std::unique_ptr<X509_EXTENSION, ReqFree> extension(ok ? X509V3_EXT_i2d(NID_subject_alt_name, 0, names) : nullptr);
    ASN1_IA5STRING_free(text);
    GENERAL_NAME_free(name);
    GENERAL_NAMES_free(names);
    STACK_OF(X509_EXTENSION)* extensions = sk_X509_EXTENSION_new_null();
    // Version 0 is how PKCS#10 writes its version 1. Signing comes last because the signature
    // covers the subject, the key and the extensions set before it.
    ok = request && subject && extension && extensions != nullptr && X509_REQ_set_version(request.get(), 0) == 1 &&
         X509_REQ_set_subject_name(request.get(), subject.get()) == 1 && X509_REQ_set_pubkey(request.get(), key) == 1 &&
         sk_X509_EXTENSION_push(extensions, extension.get()) > 0 &&
         X509_REQ_add_extensions(request.get(), extensions) == 1 && X509_REQ_sign(request.get(), key, EVP_sha256()) > 0;
    // Frees the stack alone; the extension on it still belongs to `extension`.
    sk_X509_EXTENSION_free(extensions);
    if (!ok) return Fault{"the certificate request: " + openssl_error("can't be made")};
    unsigned char* out = nullptr;
    // With a null `out`, OpenSSL allocates the buffer itself, so it must go back through
    // `OPENSSL_free` after the copy.
    int length = i2d_X509_REQ(request.get(), &out);
    if (length <= 0) return Fault{"the certificate request: " + openssl_error("can't be written")};
    std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
    OPENSSL_free(out);
    return der;
}

// Seconds since 1970 in UTC, or none when the text is not a full date and time with a zone.
// "2024-03-01T00:00:00Z" gives 1709251200.
std::optional<std::int64_t> rfc3339_seconds(const std::string& text) {
    int year, month, day, hour, minute, second;
    char t = 0;
    int used = 0;
    // %n stores how many characters were read but doesn't count as a field, hence 7 and not 8.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &year, &month, &day, &t, &hour, &minute, &second, &used) != 7 ||
        (t != 'T' && t != 't' && t != ' '))
        return std::nullopt;
    std::size_t at = static_cast<std::size_t>(used);
    // Fractions of a second are skipped, not rounded: "05.9" counts as 5.
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    }
    std::int64_t offset = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
        int oh = std::stoi(text.substr(at + 1, 2)), om = std::stoi(text.substr(at + 4, 2));
        // The offset is how far local time runs ahead of UTC, so it is subtracted at the end:
        // 12:00 at "+02:00" has the offset 7200 and becomes 10:00 UTC.
        offset = (oh * 3600 + om * 60) * (text[at] == '+' ? 1 : -1);
        at += 6;
    } else {
        return std::nullopt;
    }
    // Second 60 is let through for leap seconds and counts as second 0 of the next minute.
    if (at != text.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    // Days from civil (proleptic Gregorian).
    std::int64_t y = year - (month <= 2 ? 1 : 0);
    // Years are counted from March, so a leap day falls at the end of its year. Subtracting 399
    // makes the division round down for negative years.
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t yoe = y - era * 400;
    // Days since 1 March: April is month 1 and gives (153 + 2) / 5 = 31, May is month 2 and gives
    // 308 / 5 = 61.
    std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 2024-03-01, `era` is 5, `yoe` 24, `doy` 0 and `doe` 8760 + 6 = 8766, so this is 730485 +
    // 8766 - 719468 = 19783 days after 1970-01-01.
    std::int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

// Reads both forms the header may have, a number of seconds or an HTTP date. A date is measured
// from `now`: 90 seconds ahead gives 90, and one already past gives 0, not a negative wait. Empty
// or other text gives none.
std::optional<double> retry_after_seconds(const std::string& value, std::int64_t now) {
    if (!value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::stod(value);
    struct tm parts {};
    const char* end = strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    if (end == nullptr || *end != '\0') return std::nullopt;
    // `timegm` takes the fields as UTC; `mktime` would shift them by the machine's time zone.
    std::int64_t at = timegm(&parts);
    return at > now ? static_cast<double>(at - now) : 0.0;
}

}  // namespace zov::remote_tls
