#pragma once
// The road of every request the certificate engine sends to a certificate authority:
// each request runs on a short-lived thread of its own with the blocking HTTPS client,
// and its outcome comes back to the engine's thread over a one-shot channel.

#include <memory>
#include <string>

#include "zov/https/http_client.h"

namespace zov::remote_tls {

// The ACME HTTP connector. One serves every CA; shareable between threads.
class HttpsAcme {
public:
    explicit HttpsAcme(std::shared_ptr<const HttpClient> client);
    // The reply whatever its status, or the client's description of the failure;
    // "the CA request was lost" when the request thread ends without an outcome.
    virtual ~HttpsAcme() = default;
    virtual Result<HttpReply> request(HttpRequest request);

private:
    std::shared_ptr<const HttpClient> client_;
};

// One raw exchange for the engine's own ACME requests: adds "User-Agent: korvel-zov"
// and, with a body, "Content-Type: application/jose+json". Every status is a success;
// a failure reads "the CA: " and the client's text.
Result<HttpReply> exchange(HttpsAcme& client, const std::string& method, const std::string& url,
                           std::optional<std::string> body);

}  // namespace zov::remote_tls
