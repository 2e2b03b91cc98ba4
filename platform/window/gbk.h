// Internal: GBK text <-> the toolkit's Unicode strings, at the layer's edge.
#pragma once

#include <wx/string.h>

#include <string>

namespace platform {
namespace window {

// A byte that is no GBK character becomes U+FFFD; the rest keeps its glyphs.
wxString from_gbk(const std::string& gbk);

// A character GBK cannot hold becomes '?', as the platform's own conversion does.
std::string to_gbk(const wxString& text);

// GBK text as UTF-8 (for arguments of other programs).
std::string gbk_to_utf8(const std::string& gbk);

}  // namespace window
}  // namespace platform
