#include "util/util_env.h"

#include "log/wyxenv.h"
#include "log/wyxlog.h"
#include "util/util_conf.h"
#include "wyxfile/wyxfile.h"

namespace wyxproduct {

int util_env::init(const std::string& appname) {
    // The directory is not where the file goes (it lies beside the executable).
    wyxcppbase::wyxlog::init("d:\\");
    wyxcppbase::g_log_scrambled = 1;
    wyxcppbase::env_set("app.path", wyxcppbase::wyxfile::initial_dir());
    if (util_conf::init(appname) != 0) {
        WYXLOG("util_conf::init failed");
        return -1;
    }
    return 0;
}

}  // namespace wyxproduct
