// Public: the general dispatcher, deciding per session event whether it ends
// in an error line, another read through the framing layer, or the module.
#pragma once

#include "wyxmd/md.h"

#include <string>

namespace wyxcppnet {

class wyxmdgeneral : public wyxmd {
public:
    wyxmdgeneral();
    ~wyxmdgeneral() override;

    // Each runs on the worker that holds the session; a failure shows only
    // in the session's errcode (the first error stays) and a log line.
    void onconnect(wyxsession* session) override;
    void onaccept(wyxsession* session) override;
    void onsend(wyxsession* session) override;
    void onrecv(wyxsession* session) override;
    void onclose(wyxsession* session) override;
    void onmodule(wyxsession* session) override;
    const std::string& name() override;

private:
    // create_module, then the module's process; 0 or -1 after its line,
    // which names handler, the handler that ran the step.
    int _module_step(wyxsession* session, const char* handler);

    std::string m_name;
};

// The built-in factory with the "wyxmd_create" signature; null without memory.
wyxmd* wyxmdgeneral_create();

}  // namespace wyxcppnet
