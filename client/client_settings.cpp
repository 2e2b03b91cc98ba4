/*
 * Holds the client's settings as function-local statics, each built on its first call, so later
 * calls return the same string. catalogue_host alone consults the environment, and only at that
 * first call.
 */
#include "client/client_settings.h"

#include "client_settings_build.h"

#include <cstdlib>

namespace varnex_client {

const std::string& catalogue_host() {
    static const std::string host = [] {
        const char* from_env = std::getenv("VARNEX_CATALOGUE_HOST");
        return std::string(from_env && *from_env ? from_env : VARNEX_CATALOGUE_HOST_DEFAULT);
    }();
    return host;
}

const std::string& web_site() {
    static const std::string text = VARNEX_WEB_SITE;
    return text;
}

const std::string& contact_qq() {
    static const std::string text = VARNEX_CONTACT_QQ;
    return text;
}

const std::string& contact_email() {
    static const std::string text = VARNEX_CONTACT_EMAIL;
    return text;
}

const std::string& publisher_line() {
    static const std::string text = VARNEX_PUBLISHER_LINE;
    return text;
}

std::string qq_chat_url() {
    // Each call joins the contact number into the chat page's query string.
    return "http://wpa.qq.com/msgrd?v=3&uin=" + contact_qq() + "&site=qq&menu=yes";
}

std::string email_url() { return "mailto:" + contact_email(); }

bool is_web_url(const std::string& url) {
    return url.compare(0, 7, "http://") == 0 || url.compare(0, 8, "https://") == 0;
}

}  // namespace varnex_client
