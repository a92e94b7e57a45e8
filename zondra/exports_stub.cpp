// Placeholder until the exported interface is in place.
extern "C" const char* Version() { return VARKON_VERSION; }
