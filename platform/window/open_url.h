// Public: handing a URL to the desktop's default handler.
#pragma once

#include <string>

namespace platform {
namespace window {

// Starts `xdg-open URL` (looked up on PATH) as its own process, with the URL
// as one argument and no shell in between; does not wait for it. The URL is
// GBK and passed on as UTF-8. Which URLs may be opened is the caller's
// decision; an empty URL or one beginning with '-' (which xdg-open would take
// for an option) is refused. 0 when the process started, -1 (last error set)
// when it did not.
int open_url(const std::string& url);

}  // namespace window
}  // namespace platform
