// Public: a hyperlink of a dialog: its text and the target a click opens
// with open_url (no target: a click does nothing). Thread rules as control.
#pragma once

#include "platform/window/control.h"

namespace platform {
namespace window {

class hyperlink_control : public control {
public:
    int set_target(const std::string& url);  // GBK; empty: no target
    std::string target() const;

    bool accepts(control_kind kind) const override;
};

}  // namespace window
}  // namespace platform
