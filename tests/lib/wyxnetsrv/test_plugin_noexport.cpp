// A library that is loadable but exports none of the registry's factories.
extern "C" __attribute__((visibility("default"))) int netsrv_test_not_a_factory() { return 0; }
