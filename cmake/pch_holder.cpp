// The program or library that holds a precompiled header; it is built, never run.
int main() { return 0; }
