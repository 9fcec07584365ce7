/*
 * Answers three routes over TLS: one signs an account key with the shared HMAC key, one publishes
 * a TXT answer through Pebble, and one clears it again. Requests arrive on the HTTPS server's
 * thread, while the test's thread sets overrides and reads the counters, so the maps sit behind a
 * mutex and the counters are atomic. An override is looked up first, then the bearer token is
 * checked, then the route is served. A challenge's PUT hands out the attempt that its DELETE must
 * name.
 */
#include "tests/zov/https/support/broker_double.h"

#include <openssl/hmac.h>

#include "base/json.h"
#include "zov/https/encoding.h"
#include "zov/https/records.h"

namespace zov::remote_tls::testing {
namespace json = korvel::json;

BrokerDouble::BrokerDouble(const Pebble& pebble, std::string new_account_url, std::string kid, std::string mac_key_b64url)
    : pebble_(pebble), new_account_url_(std::move(new_account_url)), kid_(std::move(kid)), mac_key_(std::move(mac_key_b64url)) {
    // The listener's certificate is signed by Pebble's test CA, so a client that trusts that one
    // CA file reaches both servers.
    TestCert tls = make_cert(CertSpec{{"localhost"}, {"127.0.0.1"}, false, 0, 4102444800, "b0", true}, &pebble.tls_ca());
    // The handler captures `this`, so the server starts once the other members are ready. It is
    // also the last member declared, hence destroyed first, and its thread is joined before the
    // mutex and maps go away. Pebble is held by reference and must outlive this object.
    server_ = std::make_unique<HttpsServer>(tls.pem + pebble.tls_ca().pem, tls.key_pem,
                                            [this](const Served_Request& r) { return handle(r); });
}

void BrokerDouble::refuse(const std::string& route, Served_Reply reply) {
    std::lock_guard lock(mutex_);
    refusals_[route] = std::move(reply);
}

Served_Reply BrokerDouble::handle(const Served_Request& request) {
    std::string route = request.method + " " + request.target;
    {
        std::lock_guard lock(mutex_);
        // A DELETE target ends in an attempt that the test can't know beforehand, so all of them
        // share the key "DELETE /remote/challenge/". Other routes must match in full.
        auto refusal = refusals_.find(route.rfind("DELETE /remote/challenge/", 0) == 0 ? "DELETE /remote/challenge/" : route);
        if (refusal != refusals_.end()) return refusal->second;
    }
    if (request.header("Authorization") != "Bearer enrolled-secret") return Served_Reply{401, {}, R"({"error":"unauthorized"})"};
    json::Value body = request.body.empty() ? json::Value() : json::parse(request.body);
    if (route == "POST /remote/eab") {
        json::Value header = json::Value::object();
        header["alg"] = "HS256";
        header["kid"] = kid_;
        header["url"] = new_account_url_;
        std::string protected_ = b64url(json::write(header));
        // Reading the key and writing it again puts the payload in the form `write` gives a Jwk,
        // whatever the member order or extra members in the request.
        std::string payload = b64url(write(read_jwk(json::write(body["jwk"]))));
        std::string input = protected_ + "." + payload;
        std::string key = *unb64url(mac_key_);
        unsigned char mac[32];
        unsigned int length = 0;
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
             input.size(), mac, &length);
        json::Value eab = json::Value::object();
        eab["protected"] = protected_;
        eab["payload"] = payload;
        eab["signature"] = b64url(std::string(reinterpret_cast<char*>(mac), length));
        json::Value out = json::Value::object();
        out["directory"] = pebble_.directory();
        out["external_account_binding"] = eab;
        return Served_Reply{200, {}, json::write(out)};
    }
    if (route == "PUT /remote/challenge") {
        // The host name is the enrolled one; the double serves one host.
        std::string name = "_acme-challenge.mac-1.remote.test";
        // The record is set before the attempt is counted. If Pebble throws, the count stays as it
        // was and the client gets a closed connection instead of a reply.
        pebble_.set_txt(name, body["value"].get<std::string>());
        std::string attempt = hex(std::to_string(++presented_));
        {
            std::lock_guard lock(mutex_);
            names_[attempt] = name;
        }
        json::Value out = json::Value::object();
        out["attempt"] = attempt;
        out["name"] = name;
        return Served_Reply{200, {}, json::write(out)};
    }
    if (route.rfind("DELETE /remote/challenge/", 0) == 0) {
        std::string attempt = request.target.substr(std::string("/remote/challenge/").size());
        std::string name;
        {
            std::lock_guard lock(mutex_);
            // An unknown attempt yields an empty name: nothing is cleared, yet the removal is
            // counted and answered with 200.
            name = names_[attempt];
        }
        if (!name.empty()) pebble_.clear_txt(name);
        ++removed_;
        return Served_Reply{200, {}, R"({"removed":true})"};
    }
    return Served_Reply{404, {}, R"({"error":"no route"})"};
}

}  // namespace zov::remote_tls::testing
