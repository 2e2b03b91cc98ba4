// main() for test programs that pick free loopback ports: as root they run in a network
// namespace of their own, where a port found free stays free; otherwise in the shared one.
#include "support/net_namespace.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    test_support::enter_new_net_namespace(nullptr);  // before any thread starts
    return RUN_ALL_TESTS();
}
