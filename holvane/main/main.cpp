#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("holvane %s\n", VARKON_VERSION);
        return 0;
    }
    std::printf("holvane %s: the server launcher is not built yet\n", VARKON_VERSION);
    return 0;
}
