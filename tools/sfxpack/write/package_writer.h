// SPDX-License-Identifier: Zlib
// Building a package: the stub image with its descriptor filled in, followed
// by one payload record per regular file below the source directory.
#ifndef SFXPACK_PACKAGE_WRITER_H
#define SFXPACK_PACKAGE_WRITER_H

#include <string>

namespace sfxpack {

struct BuildOptions;
struct BuildReport;

// Build the package. Returns an ExitCode; on failure `error` names the file
// and the reason and no package (and no temporary file) is left.
int BuildPackage(const BuildOptions& options, BuildReport* report, std::string* error);

}  // namespace sfxpack

#endif
