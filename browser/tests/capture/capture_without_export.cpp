// A library under the capture library's name that lacks its export.
extern "C" __attribute__((visibility("default"))) int SomethingElse() { return 1; }
