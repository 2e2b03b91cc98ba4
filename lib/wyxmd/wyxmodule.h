// Public: the base class of business modules, made per session by a factory.
#pragma once

#include <cstdint>
#include <string>

namespace wyxcppnet {

class wyxbtp;
class wyxsession;

// Owned by the session it serves; one instance is never entered by two
// threads at once (the session's busy flag).
class wyxmodule {
public:
    wyxmodule(wyxbtp* btp, const std::string& bsid, const std::string& reserved_a,
              const std::string& note, const std::string& reserved_b)
        : m_btp(btp), m_bsid(bsid), m_reserved_a(reserved_a), m_note(note),
          m_reserved_b(reserved_b) {}
    virtual ~wyxmodule() = default;
    wyxmodule(const wyxmodule&) = delete;
    wyxmodule& operator=(const wyxmodule&) = delete;

    // The work of the session's current step (see session->step); 0 or -1.
    virtual int process(wyxsession* session) = 0;
    // Called once right before the dispatcher deletes the module (not at teardown).
    virtual void detach(wyxsession* session) = 0;
    // Nothing calls it.
    virtual void reserved_a(void* arg, std::uint32_t size) = 0;

    // The service's framing layer; modules send and read through it.
    wyxbtp* btp() const { return m_btp; }
    const std::string& bsid() const { return m_bsid; }
    const std::string& note() const { return m_note; }

protected:
    wyxbtp* m_btp;
    std::string m_bsid;
    std::string m_reserved_a;
    std::string m_note;
    std::string m_reserved_b;
};

// Signature of a module factory and of a plug-in's "wyxmodule_create" export:
// (btp, bsid, reserved, note, reserved); null when there is no memory.
using module_create_fn = wyxmodule* (*)(wyxbtp* btp, const std::string& bsid,
                                        const std::string& reserved_a, const std::string& note,
                                        const std::string& reserved_b);

}  // namespace wyxcppnet
