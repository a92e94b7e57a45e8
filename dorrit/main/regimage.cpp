// Registration entry point; filled in with the registration library.
extern "C" int regimage() { return 0; }
