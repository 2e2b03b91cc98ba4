// Public: the client's settings: the catalogue server and the publisher's contact details.
#pragma once

#include <cstdint>
#include <string>

namespace varnex_client {

// The catalogue server's host: VARNEX_CATALOGUE_HOST when it is set and not
// empty at the first call, else the build setting. Read once, then kept.
const std::string& catalogue_host();
// Plain HTTP, as the catalogue server serves.
constexpr std::uint16_t k_catalogue_port = 80;

// GBK texts of the build settings.
const std::string& web_site();
const std::string& contact_qq();
const std::string& contact_email();
const std::string& publisher_line();

// The messenger's chat page for the contact number, and the mailto: URL of the e-mail.
std::string qq_chat_url();
std::string email_url();

// True when url begins with "http://" or "https://": only those reach the browser.
bool is_web_url(const std::string& url);

}  // namespace varnex_client
