#pragma once
// The ACME client (RFC 8555, renewal information of RFC 9773) that orders, validates,
// finalizes and downloads certificates for an account the engine has registered. It
// signs every request with the account key and the account URL ("kid"), keeps one
// nonce, and retries a request the CA refused for a bad nonce.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "zov/https/acme_http.h"
#include "zov/https/records.h"

namespace zov::remote_tls {

// Order polling: first pause, growth per pause, and when to give up.
struct RetryPolicy {
    std::chrono::milliseconds first{250};
    float factor = 2.0F;
    std::chrono::milliseconds limit{120000};
};

// What the engine keeps of an account: the directory, the account URL and the key text.
struct Credentials {
    std::string directory;
    std::string account_url;
    std::string key;  // base64url PKCS#8 DER: a secret
};

struct Order {
    std::string url;
    std::string status;  // "pending", "ready", "processing", "valid", "invalid"
    std::vector<std::string> authorizations;
    std::string finalize;
    std::optional<std::string> certificate;
    std::optional<std::string> error;  // the order's problem, worded
};

struct Challenge {
    std::string type;
    std::string url;
    std::string token;
};

struct Authorization {
    std::string status;      // "pending", "valid", "invalid", "revoked", "expired", "deactivated"
    std::string identifier;  // the DNS name it is about
    std::vector<Challenge> challenges;
};

// A renewal-information answer: the suggested window (Unix seconds, may lie before
// 1970) and the wait the Retry-After header names.
struct RenewalInfo {
    std::int64_t start = 0;
    std::int64_t end = 0;
    double retry_after = 0;
};
// The CA's directory has no "renewalInfo".
struct NoRenewalInfo {};

class AcmeAccount {
public:
    // Reads the directory and the key; failures read "the CA: " and the reason.
    static Result<std::shared_ptr<AcmeAccount>> open(const Credentials& credentials, std::shared_ptr<HttpsAcme> http,
                                                     RetryPolicy retry = {});

    Result<Order> new_order(const std::string& identifier, const std::optional<std::string>& replaces);
    Result<Authorization> authorization(const std::string& url);
    // Tells the CA the challenge may be validated.
    Outcome ready(const Challenge& challenge);
    // Polls until the order is "ready" or "invalid" (or "valid").
    Result<Order> settle(const std::string& order_url);
    Result<Order> finalize(const Order& order, const std::string& csr_der);
    // Polls until "valid" and downloads the PEM chain.
    Result<std::string> certificate(const Order& order);
    std::variant<RenewalInfo, NoRenewalInfo, Fault> renewal_info(const std::string& certificate_id, std::uint64_t now);

    std::string key_authorization(const std::string& token) const;

private:
    AcmeAccount() = default;
    // A signed POST (payload none: POST-as-GET); the reply must be 2xx.
    Result<HttpReply> post(const std::string& url, const std::optional<korvel::json::Value>& payload);
    Result<Order> read_order(const std::string& url, const HttpReply& reply);
    Result<Order> poll(const std::string& url, std::initializer_list<std::string_view> until);

    std::shared_ptr<HttpsAcme> http_;
    RetryPolicy retry_;
    Key key_;
    Jwk jwk_;
    std::string account_url_;
    korvel::json::Value directory_;
    std::optional<std::string> nonce_;
};

// A PKCS#10 request in DER for one dNSName, empty subject, signed with `key` (SHA-256).
Result<std::string> certificate_request(EVP_PKEY* key, const std::string& hostname);

// Seconds of an RFC 3339 date-time (may be negative), or nothing.
std::optional<std::int64_t> rfc3339_seconds(const std::string& text);
// The wait a Retry-After header names (seconds or an HTTP date), not below zero.
std::optional<double> retry_after_seconds(const std::string& value, std::int64_t now);

}  // namespace zov::remote_tls
