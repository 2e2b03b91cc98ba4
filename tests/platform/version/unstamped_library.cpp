// A shared library built without a version stamp.
extern "C" int varnex_unstamped_library_marker() { return 1; }
