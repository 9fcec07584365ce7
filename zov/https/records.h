#pragma once
// The certificate engine's records: what it keeps in the certificate store, what it
// carries inside ACME requests, and what the account service (the broker) answers.
//
// Readers take JSON text and throw `korvel::json::Error` with the reader's sentence;
// they accept members in any order, refuse a repeated member, pass over members they
// do not know (but a Jwk or an Eab refuses them) and are strict about types. Writers
// give compact JSON with the members in declaration order and null for an optional
// member without value, so that reading what was written gives an equal record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zov::remote_tls {

// The certificate authorities, in this order; in JSON the words "zerossl" and "letsencrypt".
enum class Ca { zerossl, letsencrypt };
std::string_view ca_word(Ca ca);
std::optional<Ca> ca_from_word(std::string_view word);
// "acme-zerossl" or "acme-letsencrypt".
std::string account_item(Ca ca);

// The store item "broker": this machine's enrolment with the account service.
struct Enrollment {
    std::string hostname;
    std::string credential;  // a bearer secret: never logged
};

// An issued certificate with its key (items "tls" and "tls-pending").
struct Generation {
    std::string hostname;
    Ca ca = Ca::zerossl;
    std::string chain;  // PEM as the CA delivered it, leaf first
    std::string key;    // PKCS#8 DER of a P-256 key, base64url: a secret
    bool operator==(const Generation&) const = default;
};

// The renewal schedule (item "renewal"); times are Unix seconds.
struct Schedule {
    std::string serial;  // lower-case hex of the serial's content bytes
    std::uint64_t next_at = 0;
    std::uint64_t retry_at = 0;
    std::uint32_t failures = 0;
    std::uint64_t ari_at = 0;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> window;
    bool operator==(const Schedule&) const = default;
};

// The public ACME account key as a JSON Web Key.
struct Jwk {
    std::string kty;
    std::string crv;
    std::string x;
    std::string y;
    bool operator==(const Jwk&) const = default;
};

// An external account binding: a flattened JWS made by the account service.
struct Eab {
    std::string protected_;
    std::string payload;
    std::string signature;
    bool operator==(const Eab&) const = default;
};

// An ACME account at one CA (items "acme-zerossl", "acme-letsencrypt").
struct StoredAccount {
    std::string key;  // a secret
    std::optional<Eab> eab;
    std::optional<std::string> url;
    std::string directory;
    bool operator==(const StoredAccount&) const = default;
};

// Replies of the account service.
struct Binding {
    std::string directory;
    Eab external_account_binding;
};
struct Device {
    std::optional<std::string> address;
    bool published = false;
};
struct Presented {
    std::string attempt;
    std::string name;
};
struct Removed {
    bool removed = false;
};

Enrollment read_enrollment(std::string_view text);
Generation read_generation(std::string_view text);
Schedule read_schedule(std::string_view text);
StoredAccount read_stored_account(std::string_view text);
Jwk read_jwk(std::string_view text);
Eab read_eab(std::string_view text);
Binding read_binding(std::string_view text);
Device read_device(std::string_view text);
Presented read_presented(std::string_view text);
Removed read_removed(std::string_view text);

std::string write(const Generation& record);
std::string write(const Schedule& record);
std::string write(const StoredAccount& record);
std::string write(const Jwk& record);
std::string write(const Eab& record);

}  // namespace zov::remote_tls
