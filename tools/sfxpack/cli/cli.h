// SPDX-License-Identifier: Zlib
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

// The end of the process, after RunCli returned `rc`: stdout flushed and
// closed. A write to it that failed, then or before, is said with its
// cause and makes the exit code 3 (diff's "trouble", 2, for diff).
int CloseOutput(int rc, int argc, char** argv);

}  // namespace sfxpack

#endif
