// A shared library for the loading tests: one known export.
extern "C" int wyxfile_test_answer() { return 42; }
