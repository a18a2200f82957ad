// sfxpack: the package tool, with the stub built into it.
#include <cstddef>

#include "sfxpack/cli.h"

extern "C" const unsigned char sfx_embedded_stub[];
extern "C" const unsigned char sfx_embedded_stub_end[];

int main(int argc, char** argv) {
    return sfxpack::RunCli(argc, argv, sfx_embedded_stub,
                           (size_t)(sfx_embedded_stub_end - sfx_embedded_stub));
}
