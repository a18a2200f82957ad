// The command line of sfxpack: build | info | list | verify | extract | repack | diff | help | version
// (the list itself is Commands() in cli.cpp).
#ifndef SFXPACK_CLI_H
#define SFXPACK_CLI_H

#include <cstddef>

namespace sfxpack {

// Run one command. `stub` is the stub image that build writes unless --stub
// names another. Returns the process exit code: 0 ok, 1 usage, 2 bad input
// or bad package, 3 I/O failure.
int RunCli(int argc, char** argv, const unsigned char* stub, size_t stubSize);

}  // namespace sfxpack

#endif
