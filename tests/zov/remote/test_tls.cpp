#include "tests/zov/remote/test_tls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace remote_test {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// The data pointer belongs to the memory BIO, so the text is copied into the string before the BIO
// is freed.
std::string pem_of(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
}

// With no cipher and no passphrase the key is written unencrypted, which lets read_key load it
// without a prompt.
std::string pem_of(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
}

// The context gives OpenSSL both certificates, because some values are computed from them: "hash"
// is taken from the subject's public key, so the key must be set first. X509_add_ext stores a
// copy, hence the free here; -1 appends.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Returns an unsigned certificate with no issuer and no extensions. The caller adds these, signs
// last, and frees both the certificate and the key, since X509_set_pubkey takes a reference of its
// own.
X509* certificate_for(EVP_PKEY* key, const std::string& common_name, std::int64_t not_before, std::int64_t not_after, long serial) {
    X509* certificate = X509_new();
    // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    ASN1_TIME_set(X509_getm_notBefore(certificate), static_cast<time_t>(not_before));
    ASN1_TIME_set(X509_getm_notAfter(certificate), static_cast<time_t>(not_after));
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
    return certificate;
}

// The BIO reads directly from the string without copying it. Only the first certificate in the
// text is parsed, and the result is null when there is none; the caller frees it.
X509* read_certificate(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return certificate;
}

EVP_PKEY* read_key(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

}  // namespace

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Pem make_ca() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    // Valid from one hour ago to one day ahead, a window of 3600 + 86400 = 90000 seconds, so a
    // certificate used at once is well inside it.
    X509* certificate = certificate_for(key, "korvel test CA", now_seconds() - 3600, now_seconds() + 86400, 1);
    // Issuer and subject are the same name, and the certificate's own key signs it below: that
    // makes it self-signed.
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
    add_extension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(certificate, certificate, NID_subject_key_identifier, "hash");
    // The signature covers the names, dates and extensions, so nothing may be changed after this.
    X509_sign(certificate, key, EVP_sha256());
    Pem pem{pem_of(certificate), pem_of(key)};
    X509_free(certificate);
    EVP_PKEY_free(key);
    return pem;
}

Pem make_leaf(const Pem& ca, const std::string& host, std::int64_t not_before, std::int64_t not_after) {
    X509* issuer = read_certificate(ca.certificate);
    EVP_PKEY* issuer_key = read_key(ca.key);
    EVP_PKEY* key = EVP_EC_gen("P-256");
    // Serial 2 keeps the leaf distinct from the CA, which has serial 1 under the same issuer name.
    X509* certificate = certificate_for(key, host, not_before, not_after, 2);
    X509_set_issuer_name(certificate, X509_get_subject_name(issuer));
    add_extension(certificate, issuer, NID_subject_alt_name, ("DNS:" + host).c_str());
    add_extension(certificate, issuer, NID_ext_key_usage, "serverAuth");
    X509_sign(certificate, issuer_key, EVP_sha256());
    // The leaf comes first and its issuer after it, the order in which a TLS server presents a
    // chain. The key is the leaf's, not the CA's.
    Pem pem{pem_of(certificate) + ca.certificate, pem_of(key)};
    X509_free(certificate);
    X509_free(issuer);
    EVP_PKEY_free(key);
    EVP_PKEY_free(issuer_key);
    return pem;
}

// Header names compare without regard to case; when a name is repeated, the first value is
// returned.
std::optional<std::string> Response::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (beast::iequals(key, name)) return value;
    return std::nullopt;
}

struct Client::Impl {
    asio::io_context io;
    asio::ssl::context context{asio::ssl::context::tls_client};
    tcp::socket socket{io};
    // Refers to the socket and the context, so it is declared after them and destroyed before
    // them. Null means a plain connection.
    std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;
    beast::flat_buffer buffer;
    bool connected = true;

    // Both branches must return the same type, so callers pass a generic lambda whose result does
    // not depend on the stream.
    template <class F>
    auto with_stream(F f) {
        if (tls) return f(*tls);
        return f(socket);
    }
};

Client::Client(std::uint16_t port, const std::string* ca_pem, std::optional<std::string> sni) : impl_(std::make_unique<Impl>()) {
    impl_->socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // Generous: the machine may be busy; a test that waits this long has failed anyway.
    timeval limit{60, 0};
    setsockopt(impl_->socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (!ca_pem) return;
    // No system certificates are loaded, so only chains that lead to this CA pass verification.
    impl_->context.add_certificate_authority(asio::buffer(*ca_pem));
    impl_->context.set_verify_mode(asio::ssl::verify_peer);
    impl_->tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(impl_->socket, impl_->context);
    // Without a name the chain is still verified, but not which host the certificate is for.
    if (sni) {
        SSL_set_tlsext_host_name(impl_->tls->native_handle(), sni->c_str());
        impl_->tls->set_verify_callback(asio::ssl::host_name_verification(*sni));
    }
    boost::system::error_code ec;
    // The error code turns a refused certificate into connected() == false instead of an
    // exception; the TCP connect above does throw.
    impl_->tls->handshake(asio::ssl::stream_base::client, ec);
    impl_->connected = !ec;
}

Client::~Client() = default;

bool Client::connected() const { return impl_->connected; }

void Client::send(const std::string& bytes) {
    boost::system::error_code ec;
    impl_->with_stream([&](auto& stream) { return asio::write(stream, asio::buffer(bytes), ec); });
}

Response Client::read() {
    Response response;
    bhttp::response_parser<bhttp::string_body> parser;
    // 64 << 20 is 67108864 bytes, or 64 MiB; a longer body makes the read fail.
    parser.body_limit(64 << 20);
    boost::system::error_code ec;
    impl_->with_stream([&](auto& stream) { return bhttp::read(stream, impl_->buffer, parser, ec); });
    if (ec) return response;
    response.status = static_cast<int>(parser.get().result_int());
    for (const auto& field : parser.get()) response.headers.emplace_back(field.name_string(), field.value());
    response.body = parser.get().body();
    return response;
}

bool Client::read_until(const std::string& text) {
    std::string seen(static_cast<const char*>(impl_->buffer.data().data()), impl_->buffer.size());
    // The whole text is searched after each chunk, so a match split between two chunks is found.
    while (seen.find(text) == std::string::npos) {
        char chunk[4096];
        boost::system::error_code ec;
        std::size_t n = impl_->with_stream([&](auto& stream) { return stream.read_some(asio::buffer(chunk), ec); });
        if (ec || n == 0) return false;
        seen.append(chunk, n);
    }
    return true;
}

std::string Client::read_to_end() {
    std::string seen(static_cast<const char*>(impl_->buffer.data().data()), impl_->buffer.size());
    // Buffered bytes are consumed once copied, so a later read does not return them again.
    impl_->buffer.consume(impl_->buffer.size());
    while (true) {
        char chunk[65536];
        boost::system::error_code ec;
        std::size_t n = impl_->with_stream([&](auto& stream) { return stream.read_some(asio::buffer(chunk), ec); });
        seen.append(chunk, n);
        if (ec || n == 0) return seen;
    }
}

Response Client::request(const std::string& method, const std::string& target, const std::string& host,
                         std::vector<std::pair<std::string, std::string>> headers, const std::string& body) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    // A POST with an empty body still announces "Content-Length: 0", while a GET without a body
    // sends no length.
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    send(text);
    return read();
}

}  // namespace remote_test
