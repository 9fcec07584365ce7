// The engine's ACME account at one CA: made, bound (for the CA that needs an external
// account binding) and registered with the engine's own signed newAccount request, each
// step stored before the next runs, so a key is never lost between its making and its
// registration.

#include "base/status_text.h"
#include "zov/https/https.h"

namespace zov::remote_tls {
namespace json = korvel::json;
namespace {

// Registers the key at the CA; gives the account URL.
Result<std::string> register_account(HttpsAcme& http, const std::string& directory_url, const std::optional<Eab>& eab,
                                     EVP_PKEY* key, const Jwk& jwk) {
    auto directory_reply = exchange(http, "GET", directory_url, std::nullopt);
    if (failed(directory_reply)) return Fault{sentence(directory_reply)};
    const HttpReply& d = std::get<HttpReply>(directory_reply);
    json::Value directory;
    try {
        directory = json::parse(d.body);
    } catch (const json::Error&) {
        // A body that isn't JSON is reported by the HTTP status, which tells more about an error
        // page than a parse error would.
        return Fault{"the CA's directory: " + korvel::http_status_text(d.status)};
    }
    if (d.status != 200) return Fault{"the CA's directory: " + korvel::http_status_text(d.status)};
    std::string urls[2];
    const char* names[2] = {"newNonce", "newAccount"};
    for (int i = 0; i < 2; ++i) {
        const json::Value* member = json::find(directory, names[i]);
        if (member == nullptr || !member->is_string()) return Fault{"the CA's directory has no " + std::string(names[i])};
        urls[i] = member->get<std::string>();
    }
    const std::string& new_account = urls[1];
    // A refusal from `check_binding` ends the registration before a nonce is fetched or anything
    // is signed.
    if (eab)
        if (auto refused = check_binding(*eab, jwk, new_account)) return Fault{*refused};

    auto nonce_reply = exchange(http, "HEAD", urls[0], std::nullopt);
    if (failed(nonce_reply)) return Fault{sentence(nonce_reply)};
    auto nonce = header(std::get<HttpReply>(nonce_reply).headers, "Replay-Nonce");
    if (!nonce || std::get<HttpReply>(nonce_reply).status != 200) return Fault{"the CA gave no nonce"};

    json::Value payload = json::Value::object();
    if (eab) payload["externalAccountBinding"] = json::parse(write(*eab));
    payload["termsOfServiceAgreed"] = true;
    json::sort_keys(payload);
    // At most three requests are sent. Only a badNonce refusal that brings a fresh nonce leads to
    // another; every other outcome returns. The header is built and signed again each time,
    // because the signature covers the nonce.
    for (int attempt = 0; attempt < 3; ++attempt) {
        json::Value protected_header = json::Value::object();
        protected_header["alg"] = "ES256";
        // The public key itself goes into the header, where later requests name the account by its
        // URL: the CA gives that URL only in the answer to this request.
        protected_header["jwk"] = jwk_value(jwk);
        protected_header["nonce"] = *nonce;
        protected_header["url"] = new_account;
        auto signed_ = jws(key, protected_header, payload);
        if (failed(signed_)) return Fault{sentence(signed_)};
        auto reply = exchange(http, "POST", new_account, json::write(std::get<json::Value>(signed_)));
        if (failed(reply)) return Fault{sentence(reply)};
        const HttpReply& r = std::get<HttpReply>(reply);
        // In ACME 201 means a new account and 200 one that already exists for this key. Accepting
        // both lets a run that registered but stopped before storing the URL register again and
        // get the same account.
        if (r.status == 200 || r.status == 201) {
            auto location = header(r.headers, "Location");
            if (!location) return Fault{"the CA named no account"};
            return *location;
        }
        // A refusal that doesn't parse is no fault of its own: the status still goes into the
        // message below.
        json::Value body;
        try {
            body = json::parse(r.body);
        } catch (const json::Error&) {
        }
        auto fresh = header(r.headers, "Replay-Nonce");
        const json::Value* type = json::find(body, "type");
        if (type != nullptr && type->is_string() && type->get<std::string>() == "urn:ietf:params:acme:error:badNonce" && fresh) {
            nonce = fresh;
            continue;
        }
        const json::Value* detail = json::find(body, "detail");
        return Fault{"the CA refused the account: " + korvel::http_status_text(r.status) + ": " +
                     (detail != nullptr && detail->is_string() ? detail->get<std::string>() : std::string("no detail"))};
    }
    return Fault{"the CA kept refusing nonces"};
}

}  // namespace

// Picks up wherever an earlier call stopped, judging by the stored fields: no record means a key
// must be made, a record without `url` means it must still be bound or registered, and one with
// `url` is only opened. With `create` false, an account not yet registered gives a null pointer,
// not a fault, so callers must test for it.
Result<std::shared_ptr<AcmeAccount>> Https::account(Ca ca, bool create) {
    std::shared_ptr<HttpsAcme> http = config_.client(ca);
    const std::string item = account_item(ca);
    auto stored = get_json<StoredAccount>(item, read_stored_account);
    if (failed(stored)) return Fault{sentence(stored)};
    std::optional<StoredAccount> account = std::get<std::optional<StoredAccount>>(stored);

    if (!account) {
        if (!create) return std::shared_ptr<AcmeAccount>();
        auto key = generate_p256();
        if (failed(key)) return Fault{sentence(key)};
        // Registration and opening below use this stored directory, not the one configured at the
        // time of the later call.
        account = StoredAccount{b64url(pkcs8_der(std::get<Key>(key).get())), std::nullopt, std::nullopt, config_.directory_of(ca)};
        if (auto fault = put_json(item, *account)) return Fault{*fault};
    } else if (!account->url && !create) {
        return std::shared_ptr<AcmeAccount>();
    }

    // The key is read back from its stored form even when it was made just above, so new and
    // resumed accounts take the same path.
    if (!account->url) {
        auto der = unb64url(account->key);
        if (!der) return Fault{"the ACME key isn't base64url"};
        auto key = read_pkcs8(*der);
        if (failed(key)) return Fault{"the ACME key: " + sentence(key)};
        auto jwk = jwk_of(std::get<Key>(key).get());
        if (failed(jwk)) return Fault{sentence(jwk)};
        // A binding stored by an earlier call is used again, so a registration that failed after
        // it doesn't ask the broker for a second one.
        if (ca == Ca::zerossl && !account->eab) {
            auto binding = config_.broker->binding(std::get<Jwk>(jwk));
            if (failed(binding)) return Fault{sentence(binding)};
            const Binding& b = std::get<Binding>(binding);
            // Compared before the binding is stored: after a mismatch the record still has no
            // binding, and the next call asks the broker again.
            if (b.directory != config_.zerossl_directory) return Fault{"the broker bound the key for " + b.directory};
            account->eab = b.external_account_binding;
            if (auto fault = put_json(item, *account)) return Fault{*fault};
        }
        auto url = register_account(*http, account->directory, account->eab, std::get<Key>(key).get(), std::get<Jwk>(jwk));
        if (failed(url)) return Fault{sentence(url)};
        account->url = std::get<std::string>(url);
        if (auto fault = put_json(item, *account)) return Fault{*fault};
    }

    // The URL is set on every path that gets here, either read from the store or just registered.
    auto opened = AcmeAccount::open(Credentials{account->directory, *account->url, account->key}, http, config_.retry);
    if (failed(opened)) return Fault{sentence(opened)};
    return opened;
}

}  // namespace zov::remote_tls
