// SPDX-License-Identifier: Zlib
// The documents made from the command tables: the man page and the shell
// completion scripts.
#ifndef SFXPACK_CLI_DOCS_H
#define SFXPACK_CLI_DOCS_H

#include <string>

namespace sfxpack {

// The manual page sfxpack(1), in roff (man macros).
std::string ManPage();

// The completion script for "bash", "zsh" or "fish"; empty for any other.
std::string CompletionScript(const std::string& shell);

// An option's help shortened to its first clause, for completion menus.
std::string ShortHelp(const char* help);

}  // namespace sfxpack

#endif
