/*
 * Starts a GET service on the framework's stock components. start_http_service fills a netsrv_conf
 * from the options and lists the built-in business under get_bsid. When both plug-in fields are
 * set, it also lists a second business whose dll is the plug-in path. It then adds the
 * configuration, registers each factory and the built-in module under that id, and creates the
 * service.
 */
#include "http_service.h"

#include "get_module.h"
#include "wyxbtpnone/btpnone.h"
#include "wyxdbinone/wyxdbinone.h"
#include "wyxmdgeneral/mdgeneral.h"
#include "wyxnetsrv/wyxnetsrv.h"
#include "wyxntphttp/ntphttp.h"

namespace varnex_test {

namespace {

wyxcppnet::bs_info business(const std::string& bsid, const std::string& dll) {
    wyxcppnet::bs_info bs;
    bs.name = "get." + bsid;
    bs.dll = dll;
    bs.note = "GET into memory";
    bs.bsid = bsid;
    return bs;
}

}  // namespace

int start_http_service(const http_service_options& options) {
    using wyxcppnet::wyxnetsrv;
    wyxcppnet::netsrv_conf conf;
    conf.id = options.id;
    conf.iocp_size = options.iocp_size;
    conf.worker_count = options.worker_count;
    conf.init_bufsize = 4096;
    conf.max_send_bufsize = 65536;
    conf.connect_timeout = options.connect_timeout;
    conf.send_timeout = options.send_timeout;
    conf.recv_timeout = options.recv_timeout;
    conf.bslist[get_bsid] = business(get_bsid, "");
    // Both fields must be set; with only one of them, no second business is listed.
    const bool plugin = !options.plugin_bsid.empty() && !options.plugin_path.empty();
    if (plugin)
        conf.bslist[options.plugin_bsid] = business(options.plugin_bsid, options.plugin_path);
    wyxnetsrv::add(conf);

    wyxcppnet::module_info module;
    // The record starts as a copy of the bslist entry, so its bsid is one register_module can find
    // there.
    module = conf.bslist[get_bsid];
    module.create = get_module_create;
    // The || chain stops at the first nonzero result, so later factories stay unregistered and
    // create is never reached.
    if (wyxnetsrv::register_ldbi(conf.id, wyxcppbase::wyxdbinone_create) != 0 ||
        wyxnetsrv::register_rdbi(conf.id, wyxcppbase::wyxdbinone_create) != 0 ||
        wyxnetsrv::register_ntp(conf.id, wyxcppnet::wyxntphttp_create) != 0 ||
        wyxnetsrv::register_btp(conf.id, wyxcppnet::wyxbtpnone_create) != 0 ||
        wyxnetsrv::register_md(conf.id, wyxcppnet::wyxmdgeneral_create) != 0 ||
        wyxnetsrv::register_module(conf.id, module) != 0)
        return -1;
    return wyxnetsrv::create(conf.id, {});
}

}  // namespace varnex_test
