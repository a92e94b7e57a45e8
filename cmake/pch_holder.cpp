// The program that holds the tests' precompiled header; it is built, never run.
int main() { return 0; }
