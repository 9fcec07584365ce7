/*
 * Turns each broker operation into one authenticated JSON request. EnrolledBroker reads the
 * credential from the keychain, checks that it belongs to this host name, and hands method, path
 * and body to the Transport, which adds the base address and the headers. Only a 200 reply reaches
 * the operation's reader function; a failure at any step ends the operation with a Fault whose
 * sentence names that step.
 */
#include "zov/https/broker.h"

#include <cctype>
#include <cstdlib>

#include "base/json.h"
#include "base/status_text.h"
#include "zov/support/quoted.h"

namespace zov::remote_tls {
namespace json = korvel::json;

std::string HttpsTransport::base_from_environment() {
    const char* value = std::getenv(kAccountServiceVariable);
    std::string base = value != nullptr && value[0] != '\0' ? value : kAccountServiceBase;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

HttpsTransport::HttpsTransport(std::string base, HttpSettings settings)
    : base_(std::move(base)), client_(std::move(settings)) {
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
}

Result<HttpReply> HttpsTransport::send(const std::string& method, const std::string& path, const std::string& credential,
                                       const std::optional<std::string>& body) {
    HttpRequest request{method, base_ + path,
                        {{"Authorization", "Bearer " + credential}, {"Content-Type", "application/json"}},
                        body};
    auto reply = client_.send(request);
    if (auto* failure = std::get_if<HttpFailure>(&reply)) {
        // Only a build failure keeps the client's own message; the other two stages get a fixed
        // sentence. Each case returns, so the std::get after the switch finds a reply.
        switch (failure->stage) {
        case HttpStage::build: return Fault{failure->message};
        case HttpStage::connect: return Fault{"the broker isn't reachable"};
        case HttpStage::body: return Fault{"the broker's reply didn't arrive"};
        }
    }
    return std::get<HttpReply>(std::move(reply));
}

EnrolledBroker::EnrolledBroker(std::string hostname, std::shared_ptr<Transport> transport, std::shared_ptr<Keychain> keychain)
    : hostname_(std::move(hostname)), transport_(std::move(transport)), keychain_(std::move(keychain)) {}

Result<std::string> EnrolledBroker::broker() {
    auto item = keychain_->get("broker");
    if (failed(item)) return Fault{"the broker's credential: " + sentence(item)};
    // Two kinds of absence are kept apart: a failed Result means the keychain couldn't be read, an
    // empty optional means it holds no such item.
    const auto& bytes = std::get<std::optional<std::string>>(item);
    if (!bytes) return Fault{"not enrolled: the certificate store has no broker credential"};
    Enrollment enrollment;
    try {
        enrollment = read_enrollment(*bytes);
    } catch (const json::Error&) {
        return Fault{"the broker's credential can't be read"};
    }
    // Stops a credential left from an enrolment under another name from acting for this host.
    if (enrollment.hostname != hostname_) return Fault{"the broker's credential is for another name than " + hostname_};
    return std::move(enrollment.credential);
}

// The reader reports a malformed body by throwing json::Error, which is turned into a Fault here
// and doesn't reach the caller.
template <class T, class Reader>
Result<T> EnrolledBroker::call(const std::string& method, const std::string& path, const std::optional<std::string>& body,
                               Reader read) {
    auto credential = broker();
    if (failed(credential)) return Fault{sentence(credential)};
    auto reply = transport_->send(method, path, std::get<std::string>(credential), body);
    if (failed(reply)) return Fault{sentence(reply)};
    const HttpReply& r = std::get<HttpReply>(reply);
    // Any other status is a failure, even 201 or 204. The "error" text is optional: a body that
    // isn't JSON, or whose "error" isn't a string, just leaves the reason out.
    if (r.status != 200) {
        std::string reason;
        try {
            json::Value v = json::parse(r.body);
            if (const json::Value* error = json::find(v, "error"); error != nullptr && error->is_string())
                reason = error->get<std::string>();
        } catch (const json::Error&) {
        }
        return Fault{"the broker answered " + method + " " + path + " with " + korvel::http_status_text(r.status) +
                     (reason.empty() ? std::string() : ": " + reason)};
    }
    try {
        return read(r.body);
    } catch (const json::Error& e) {
        return Fault{"the broker's " + path + " reply: " + e.what()};
    }
}

Result<Binding> EnrolledBroker::binding(const Jwk& jwk) {
    json::Value body = json::Value::object();
    // The key's JSON text is parsed again so that it nests as an object; assigning the text itself
    // would send a quoted string.
    body["jwk"] = json::parse(write(jwk));
    return call<Binding>("POST", "/remote/eab", json::write(body), read_binding);
}

Result<Presented> EnrolledBroker::present(const std::string& value) {
    json::Value body = json::Value::object();
    body["value"] = value;
    return call<Presented>("PUT", "/remote/challenge", json::write(body), read_presented);
}

Result<bool> EnrolledBroker::cleanup(const std::string& attempt) {
    auto credential = broker();
    if (failed(credential)) return Fault{sentence(credential)};
    // The attempt becomes part of the URL path, so only hex digits pass; a "/" or "?" would
    // address something else.
    for (char c : attempt)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return Fault{"not an attempt: " + zov::quote(attempt)};
    auto removed = call<Removed>("DELETE", "/remote/challenge/" + attempt, std::nullopt, read_removed);
    if (failed(removed)) return Fault{sentence(removed)};
    return std::get<Removed>(removed).removed;
}

Result<Device> EnrolledBroker::address(const std::optional<std::string>& address) {
    if (!address) return call<Device>("GET", "/remote/device", std::nullopt, read_device);
    json::Value body = json::Value::object();
    body["address"] = *address;
    return call<Device>("PUT", "/remote/address", json::write(body), read_device);
}

}  // namespace zov::remote_tls
