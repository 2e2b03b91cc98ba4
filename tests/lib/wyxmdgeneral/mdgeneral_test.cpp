/*
 * Drives the general module's event handlers directly, as a worker holding the session would,
 * against a framework rig whose probe counts module creations and process steps. The fixture gives
 * each test a session bound to the rig's module, carrying k_test_bsid at step 1, and deletes any
 * module a handler attached once the test ends. The tests check four things: the factory binds
 * every handler; a recorded error keeps each handler away from the module; a table of states
 * decides which calls reach the module step and what errcode and step they leave; and failure log
 * lines carry the handler's name.
 */
#include "wyxmdgeneral/mdgeneral.h"

#include "framework_rig.h"
#include "lib/log/log_capture.h"

#include "wyxsession/wyxsession.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace varnex_test;
using wyxcppnet::wyxmdgeneral;
using wyxcppnet::wyxsession;

namespace {

// Handlers are called directly, as a worker holding the session calls them.
class general_handlers : public ::testing::Test {
protected:
    void SetUp() override {
        // The probe is shared by every test, so its counts and failure switches are cleared before
        // anything runs.
        probe().reset();
        // Nothing is started: the module's operations only count.
        probe().last_step = 0;
        // Handlers reach module creation through m_md and bsid; missing_module_fails_the_session
        // swaps bsid to show what happens when the factory cannot make one.
        session.m_md = rig.md;
        session.bsid = k_test_bsid;
        session.step = 1;
    }
    void TearDown() override {
        // Deleting the attached module and nulling m_module keeps one test's module out of the
        // next.
        delete session.module();
        session.m_module = nullptr;
    }
    framework_rig rig{1};
    // A plain session owned by the fixture; tests reset errcode, step and send_state before each
    // call because earlier calls change them.
    wyxsession session;
};

using handler_fn = void (wyxmdgeneral::*)(wyxsession*);

}  // namespace

TEST(mdgeneral, factory_name_and_bound_handlers) {
    // The factory result is owned by a unique_ptr here, so it is deleted when the test ends.
    std::unique_ptr<wyxcppnet::wyxmd> md(wyxcppnet::wyxmdgeneral_create());
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(md->name(), "wyxmdgeneral");
    EXPECT_FALSE(md->m_onaccept.empty());
    EXPECT_FALSE(md->m_onconnect.empty());
    EXPECT_FALSE(md->m_onsend.empty());
    EXPECT_FALSE(md->m_onrecv.empty());
    EXPECT_FALSE(md->m_onclose.empty());
    EXPECT_FALSE(md->m_onmodule.empty());
}

// A session that already failed reaches no module, and its error stays.
TEST_F(general_handlers, recorded_error_stops_every_handler) {
    // The rule checked is that a nonzero errcode set before the call survives and no module gets
    // attached: five handlers times two codes, ten calls.
    const handler_fn handlers[] = {&wyxmdgeneral::onaccept, &wyxmdgeneral::onconnect,
                                   &wyxmdgeneral::onsend, &wyxmdgeneral::onrecv,
                                   &wyxmdgeneral::onmodule};
    for (int errcode : {static_cast<int>(wyxcppnet::session_timeout), -1}) {
        for (handler_fn h : handlers) {
            session.errcode = errcode;
            session.errstr = "connect timeout with '8' seconds";
            (rig.md->*h)(&session);
            EXPECT_EQ(session.errcode, errcode);
            EXPECT_EQ(session.module(), nullptr);
        }
    }
    // Not one of the ten calls may reach a module step.
    EXPECT_EQ(probe().processed, 0);
}

// Which handler calls reach the module, and with what errcode they end.
TEST_F(general_handlers, module_step_table) {
    // Each row sets the state a handler reads and the expected processed count, errcode and step
    // left; for example send_state 6 (2|4) gives processed 0, and so does send_state 2 with
    // values[0] at 1.
    struct row {
        const char* what;
        handler_fn handler;
        uint32_t send_state;
        uint64_t value0;
        int transport_type;
        uint32_t recv_state;
        uint32_t recv_bytes;
        int fail_step;
        int processed;
        int errcode;
        uint32_t step_after;
    } rows[] = {
        {"connect", &wyxmdgeneral::onconnect, 0, 0, 0, 0, 0, 0, 1, 0, 1},
        {"connect, module fails", &wyxmdgeneral::onconnect, 0, 0, 0, 0, 0, 1, 1, -1, 1},
        {"send done", &wyxmdgeneral::onsend, 2, 0, 0, 0, 0, 0, 1, 0, 1},
        {"send with another bit left", &wyxmdgeneral::onsend, 2 | 4, 0, 0, 0, 0, 0, 0, 0, 1},
        {"send with slot 0 at 1", &wyxmdgeneral::onsend, 2, 1, 0, 0, 0, 0, 0, 0, 1},
        {"http head, nothing more", &wyxmdgeneral::onrecv, 0, 0, 6, 1, 0, 0, 1, 0, 1},
        {"http body", &wyxmdgeneral::onrecv, 0, 0, 6, 2, 0, 0, 1, 0, 1},
        {"other transport", &wyxmdgeneral::onrecv, 0, 0, 0, 0, 0, 0, 1, 0, 1},
        {"module event", &wyxmdgeneral::onmodule, 0, 0, 0, 0, 0, 0, 1, 0, 1},
        {"accept, headless layer", &wyxmdgeneral::onaccept, 0, 0, 0, 0, 0, 0, 1, 0, 1},
    };
    // Counts and failure switches are cleared per row so each row's expectations stand alone.
    for (const row& r : rows) {
        probe().reset();
        probe().last_step = 0;
        probe().fail_step = r.fail_step;
        session.errcode = 0;
        session.step = 1;
        session.send_state = r.send_state;
        session.values[0] = r.value0;
        session.recv_state = r.recv_state;
        session.recv_bytes = r.recv_bytes;
        rig.ntp->type = r.transport_type;
        (rig.md->*r.handler)(&session);
        EXPECT_EQ(probe().processed, r.processed) << r.what;
        EXPECT_EQ(session.errcode, r.errcode) << r.what;
        EXPECT_EQ(session.step.load(), r.step_after) << r.what;
        // After every handler the low two bits of send_state must be cleared, whatever the row.
        EXPECT_EQ(session.send_state & 3u, 0u) << r.what;
    }
}

// An HTTP head that announces a body starts the body read and takes back
// the step; a continued head reads the head again.
TEST_F(general_handlers, http_head_reads_on) {
    // Type 6 with recv_state 1 and 10 received bytes takes the path where the head announces a
    // body, so no module step runs.
    rig.ntp->type = 6;
    session.init_recv_buf(64);
    session.recv_state = 1;
    session.recv_bytes = 10;
    rig.md->onrecv(&session);
    EXPECT_EQ(probe().processed, 0);
    EXPECT_EQ(session.step.load(), 0u);
    EXPECT_EQ(rig.ntp->recvs, 1);
    EXPECT_EQ(session.async_count.load(), 1) << "the read is counted by the transport";

    // Step is set back to 1 so the test can see the continued head leaves it there.
    session.recv_state = 1;
    session.recv_bytes = 0;
    session.recv_continue = 1;
    session.step = 1;
    rig.md->onrecv(&session);
    EXPECT_EQ(session.step.load(), 1u);
    EXPECT_EQ(rig.ntp->recvs, 2) << "the head is read again";
    // The first read is still in flight: the transport refuses the second.
    EXPECT_EQ(session.errcode, -1);
}

TEST_F(general_handlers, accept_with_a_layer_that_has_a_head_reads_first) {
    // A wyxbtpnone layer renamed wyxbtphead stands in as a layer with a head, so onaccept reads
    // before any module step.
    wyxcppnet::wyxbtpnone layer(rig.ntp);
    layer.name = "wyxbtphead";
    rig.md->m_btp = &layer;
    session.init_recv_buf(64);
    rig.md->onaccept(&session);
    EXPECT_EQ(probe().processed, 0);
    EXPECT_EQ(session.step.load(), 0u);
    EXPECT_EQ(rig.ntp->recvs, 1);
    // The layer is a local that dies with the test body; restoring m_btp keeps the rig from
    // pointing at it afterwards.
    rig.md->m_btp = rig.btp;
}

TEST_F(general_handlers, missing_module_fails_the_session) {
    session.bsid = "0x09-0x09-c";
    wyxcppnet::wyxbtpnone layer(rig.ntp);
    layer.name = "wyxbtphead";
    rig.md->m_btp = &layer;
    rig.md->onconnect(&session);
    EXPECT_EQ(session.errcode, -1);
    rig.md->m_btp = rig.btp;

    session.errcode = 0;
    session.bsid = k_test_bsid;
    // A known bsid whose creation the probe refuses once also ends in -1.
    probe().fail_creates = 1;
    rig.md->onconnect(&session);
    EXPECT_EQ(session.errcode, -1);
}

// The module step's failure lines name the handler that ran the step, so a
// reader of the log sees which event failed.
TEST_F(general_handlers, module_step_failures_are_logged_under_their_handler) {
    struct row {
        const char* function;
        handler_fn handler;
        uint32_t send_state;
    } rows[] = {
        {"wyxcppnet::wyxmdgeneral::onconnect", &wyxmdgeneral::onconnect, 0},
        {"wyxcppnet::wyxmdgeneral::onaccept", &wyxmdgeneral::onaccept, 0},
        {"wyxcppnet::wyxmdgeneral::onsend", &wyxmdgeneral::onsend, 2},
        {"wyxcppnet::wyxmdgeneral::onrecv", &wyxmdgeneral::onrecv, 0},
        {"wyxcppnet::wyxmdgeneral::onmodule", &wyxmdgeneral::onmodule, 0},
    };
    const struct {
        const char* what;
        int fail_creates;
        int fail_step;
        const char* line;
    } failures[] = {
        {"no module", 1, 0, "this->create_module failed"},
        {"module fails", 0, 1, "session->module()->process failed"},
    };
    // Two failures under five handlers make ten runs, each traced with its pair.
    for (const auto& failure : failures) {
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(failure.what) + " in " + r.function);
            // A fresh log with capture and target per run, so only that run's lines are matched.
            wyxcppbase::wyxlog log;
            log_capture capture(log);
            log_target target(log);
            probe().reset();
            probe().last_step = 0;
            probe().fail_creates = failure.fail_creates;
            probe().fail_step = failure.fail_step;
            // Dropping any module from the previous run makes every run create one, so
            // fail_creates takes effect.
            delete session.module();
            session.m_module = nullptr;
            session.errcode = 0;
            session.step = 1;
            session.send_state = r.send_state;
            session.values[0] = 0;
            rig.ntp->type = 0;
            (rig.md->*r.handler)(&session);
            EXPECT_EQ(session.errcode, -1);
            // Flushing first puts buffered lines into the capture before it is read.
            log.flush();
            bool found = false;
            for (const log_entry& e : capture.written()) {
                if (e.message != failure.line)
                    continue;
                found = true;
                // Every matching line, not only the first, must name the handler that ran the
                // step.
                EXPECT_EQ(e.function, r.function);
            }
            EXPECT_TRUE(found) << "no line \"" << failure.line << "\"";
        }
    }
}
