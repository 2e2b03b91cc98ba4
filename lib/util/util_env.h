// Public: bringing the process environment up at start-up.
#pragma once

#include <string>

namespace wyxproduct {

class util_env {
public:
    // Logging on in scrambled mode, "app.path" stored, then the compiled-in
    // table of appname registered. 0, or -1 when the table did not run through.
    static int init(const std::string& appname);
};

}  // namespace wyxproduct
