// SPDX-License-Identifier: Zlib
// The exit codes of every sfxpack command.
#ifndef SFXPACK_EXIT_CODES_H
#define SFXPACK_EXIT_CODES_H

namespace sfxpack {

enum ExitCode { EXIT_OK_CODE = 0, EXIT_USAGE = 1, EXIT_BAD_INPUT = 2, EXIT_IO = 3 };

}  // namespace sfxpack

#endif
