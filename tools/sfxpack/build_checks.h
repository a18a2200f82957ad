// SPDX-License-Identifier: Zlib
// The checks of a build that need no compression and no reading of the
// source: where the package goes and the files signing will need. They run
// first, so that a mistake there costs nothing.
#ifndef SFXPACK_BUILD_CHECKS_H
#define SFXPACK_BUILD_CHECKS_H

#include <string>

#include "sfxpack/build_options.h"

namespace sfxpack {

// -o names no folder, the folder it is in exists and takes new files, and
// every signing file can be read. Returns an ExitCode, the message in *error.
int CheckBuildTargets(const BuildOptions& options, std::string* error);

}  // namespace sfxpack

#endif
