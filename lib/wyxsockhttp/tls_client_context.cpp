#include "wyxsockhttp/tls_client_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace wyxcppnet {

namespace {

namespace ssl = boost::asio::ssl;

// The values of OpenSSL's two trust-store variables; unset differs from empty.
using trust_setting = std::pair<std::optional<std::string>, std::optional<std::string>>;

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

trust_setting current_trust_setting() {
    return {env_value(X509_get_default_cert_file_env()),
            env_value(X509_get_default_cert_dir_env())};
}

boost::system::error_code last_ssl_error() {
    return boost::system::error_code(static_cast<int>(::ERR_get_error()),
                                     boost::asio::error::get_ssl_category());
}

// A context and the trust setting it stands for. Its trust store is read at the
// first certificate check, on the thread of that handshake, not when the context
// is made: most connections are plain HTTP and never need it.
struct client_context {
    explicit client_context(trust_setting s)
        : context(ssl::context::tlsv12_client), setting(std::move(s)) {}

    ssl::context context;
    const trust_setting setting;
    std::once_flag trust_store_loaded;
};

// OpenSSL's default certificate file and directory, as moved by the setting's
// values. Missing files are passed over, as OpenSSL's own defaults are: the
// handshake then fails for want of a trusted certificate.
void load_trust_store(client_context& c) {
    X509_STORE* store = SSL_CTX_get_cert_store(c.context.native_handle());
    const std::optional<std::string>& file = c.setting.first;
    const std::optional<std::string>& dir = c.setting.second;
    // Runs inside a handshake: only the errors of these loads are dropped.
    ERR_set_mark();
    X509_STORE_load_file(store, file ? file->c_str() : X509_get_default_cert_file());
    X509_STORE_load_path(store, dir ? dir->c_str() : X509_get_default_cert_dir());
    // OpenSSL fills a certificate's cached extensions at its first check, and
    // two first checks at once race over them (ThreadSanitizer sees it); the
    // certificates read here are filled now, before any handshake may use them.
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (cert != nullptr)
            X509_check_purpose(cert, -1, 0);
    }
    ERR_pop_to_mark();
}

// Stands in for OpenSSL's chain check: the trust store first, once per context
// (every handshake of the context waits here until it is read), then the check.
// Called from OpenSSL's C code, so nothing may be thrown through it: a failure
// fails the check.
int verify_with_trust_store(X509_STORE_CTX* chain, void* arg) noexcept {
    client_context& c = *static_cast<client_context*>(arg);
    try {
        std::call_once(c.trust_store_loaded, [&c] { load_trust_store(c); });
    } catch (const std::exception&) {
        X509_STORE_CTX_set_error(chain, X509_V_ERR_UNSPECIFIED);
        return 0;
    }
    return X509_verify_cert(chain);
}

std::shared_ptr<ssl::context> make_tls12_client_context(trust_setting setting,
                                                        boost::system::error_code& ec) {
    std::shared_ptr<client_context> made;
    try {
        made = std::make_shared<client_context>(std::move(setting));
    } catch (const boost::system::system_error& e) {
        ec = e.code();
        return nullptr;
    } catch (const std::bad_alloc&) {
        ec = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
        return nullptr;
    }
    ssl::context& ctx = made->context;
    SSL_CTX* handle = ctx.native_handle();
    if (SSL_CTX_set_min_proto_version(handle, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(handle, TLS1_2_VERSION) != 1) {
        ec = last_ssl_error();
        return nullptr;
    }
    ctx.set_options(ssl::context::no_compression, ec);
    if (!ec)
        ctx.set_verify_mode(ssl::verify_peer, ec);
    if (ec)
        return nullptr;
    SSL_CTX_set_cert_verify_callback(handle, verify_with_trust_store, made.get());
    // Shares ownership of the whole record, so the callback's argument lives
    // as long as the context.
    return std::shared_ptr<ssl::context>(made, &made->context);
}

struct context_cache {
    std::mutex mutex;
    std::map<trust_setting, std::shared_ptr<ssl::context>> contexts;
};

// Never destroyed: sockets may still be made while the program exits, and a
// context must not be freed after OpenSSL's own exit clean-up.
context_cache& cache() {
    static context_cache* const instance = new context_cache;
    return *instance;
}

// Forgets the contexts of other settings that no socket uses any more, so a
// process that changes its trust store keeps only what is in use.
void drop_idle_contexts(context_cache& c) {
    for (auto it = c.contexts.begin(); it != c.contexts.end();) {
        if (it->second.use_count() == 1)
            it = c.contexts.erase(it);
        else
            ++it;
    }
}

}  // namespace

std::shared_ptr<ssl::context> shared_tls12_client_context(boost::system::error_code& ec) {
    ec.clear();
    trust_setting setting = current_trust_setting();
    context_cache& c = cache();
    // Held while a context is made, so one setting gets only one.
    std::lock_guard<std::mutex> lock(c.mutex);
    auto found = c.contexts.find(setting);
    if (found != c.contexts.end())
        return found->second;

    std::shared_ptr<ssl::context> ctx = make_tls12_client_context(setting, ec);
    if (!ctx)
        return nullptr;
    try {
        drop_idle_contexts(c);
        c.contexts.emplace(std::move(setting), ctx);
    } catch (const std::bad_alloc&) {
        // Still usable for this socket; the next one tries to store it again.
    }
    return ctx;
}

}  // namespace wyxcppnet
