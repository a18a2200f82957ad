// SPDX-License-Identifier: Zlib
// The checks of a build that need no compression and no reading of the
// source: where the package goes and the files signing will need. They run
// first, so that a mistake there costs nothing.
#ifndef SFXPACK_BUILD_CHECKS_H
#define SFXPACK_BUILD_CHECKS_H

#include <string>

namespace sfxpack {

struct BuildOptions;

// -o names no folder, the folder it is in exists and takes new files, and
// every signing file can be read. Returns an ExitCode, the message in *error.
int CheckBuildTargets(const BuildOptions& options, std::string* error);

// The file that -o (of build or repack) names, where the package is written:
// a symbolic link followed, to the end of a chain, to the file it names,
// which is replaced while the link stays; a folder, device, FIFO or socket
// there refused (they are never replaced by a file); the folder it is in
// must exist. `exists`: a file is there, whose mode and owner the new
// package keeps. Returns an ExitCode, the message in *error.
struct OutputFile {
    std::string path;
    bool exists = false;
};
int ResolveOutputFile(const std::string& output, OutputFile* file, std::string* error);

}  // namespace sfxpack

#endif
