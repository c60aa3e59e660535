// Writes NelvoNet's icon as a PNG file: nelvo_net_icon SIZE FILE.
#include <cstdio>
#include <cstdlib>

#include "netupdater/pictures.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: nelvo_net_icon SIZE FILE\n");
        return 2;
    }
    const int size = std::atoi(argv[1]);
    if (size < 8 || size > 1024 || !nelvo::net::updaterIcon(size).save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "nelvo_net_icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
