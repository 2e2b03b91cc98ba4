// Public: the client's resource script (dialogs 100, 102, 135, menu 138, strings, icon 128)
// as the window layer's tables.
#pragma once

#include "platform/window/resources.h"

// Built once, on first use, with the contact settings in the templates.
const platform::window::resource_script& varnex_client_resources();
