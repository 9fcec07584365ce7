/*
 * Plays both ends of a TLS handshake in one process over a socket pair: a thread serves while the
 * caller's thread connects. The server's context holds no certificate of its own; a callback asks
 * `resolve` for one in mid-handshake, by the name the client sent. The result is the client's
 * verdict alone.
 */
#include "tests/zov/https/support/tls_probe.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace zov::remote_tls::testing {
namespace {

// A peer that gave up on a handshake closes its end; writing to it must fail, not kill
// the test binary.
const bool kPipesIgnored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

// Returning 0 makes OpenSSL abort the handshake, so a name without a key ends as a refusal at the
// client.
int choose_certificate(SSL* ssl, void* arg) {
    auto* served = static_cast<Served*>(arg);
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    auto key = served->resolve(name != nullptr ? name : "");
    return key && key->use(ssl) ? 1 : 0;
}

}  // namespace

bool handshake_accepted(const std::shared_ptr<Served>& served, const std::string& root_pem, const std::string& sni,
                        const std::string& host) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
    std::thread server([&, fd = fds[0]] {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_cert_cb(ctx, choose_certificate, served.get());
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) SSL_shutdown(ssl);
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ::close(fd);
    });
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    BIO* bio = BIO_new_mem_buf(root_pem.data(), static_cast<int>(root_pem.size()));
    while (X509* root = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, root);
        X509_free(root);
    }
    BIO_free(bio);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL* ssl = SSL_new(ctx);
    // With an empty `sni` no name is sent, and the server's callback resolves "" instead.
    if (!sni.empty()) SSL_set_tlsext_host_name(ssl, sni.c_str());
    SSL_set1_host(ssl, host.c_str());
    SSL_set_fd(ssl, fds[1]);
    bool accepted = SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
    if (accepted) SSL_shutdown(ssl);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fds[1]);
    // The client's end is closed before this: a server still waiting in SSL_accept then reads end
    // of file and returns, where joining first could hang.
    server.join();
    return accepted;
}

}  // namespace zov::remote_tls::testing
