#include "wyxsockhttp/tls_client_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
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

std::shared_ptr<ssl::context> make_tls12_client_context(boost::system::error_code& ec) {
    std::shared_ptr<ssl::context> ctx;
    try {
        ctx = std::make_shared<ssl::context>(ssl::context::tlsv12_client);
    } catch (const boost::system::system_error& e) {
        ec = e.code();
        return nullptr;
    } catch (const std::bad_alloc&) {
        ec = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
        return nullptr;
    }
    SSL_CTX* handle = ctx->native_handle();
    if (SSL_CTX_set_min_proto_version(handle, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(handle, TLS1_2_VERSION) != 1) {
        ec = last_ssl_error();
        return nullptr;
    }
    ctx->set_options(ssl::context::no_compression, ec);
    if (!ec)
        ctx->set_default_verify_paths(ec);
    if (!ec)
        ctx->set_verify_mode(ssl::verify_peer, ec);
    return ec ? nullptr : ctx;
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
    // Held while a context is made, so one setting is loaded only once.
    std::lock_guard<std::mutex> lock(c.mutex);
    auto found = c.contexts.find(setting);
    if (found != c.contexts.end())
        return found->second;

    std::shared_ptr<ssl::context> ctx = make_tls12_client_context(ec);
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
