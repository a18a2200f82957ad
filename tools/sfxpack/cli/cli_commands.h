// SPDX-License-Identifier: Zlib
// The commands of sfxpack and what they share: the list the help, the man
// page and the completions walk, the options of the tool itself, and the
// one way a command words an error, a warning or a usage error.
#ifndef SFXPACK_CLI_COMMANDS_H
#define SFXPACK_CLI_COMMANDS_H

#include <cstdio>
#include <string>
#include <vector>

#include "sfxpack/cli/option_table.h"

namespace sfxpack {

extern const CommandEntry kBuildCommand;
extern const CommandEntry kInfoCommand;
extern const CommandEntry kListCommand;
extern const CommandEntry kVerifyCommand;
extern const CommandEntry kExtractCommand;
extern const CommandEntry kRepackCommand;
extern const CommandEntry kDiffCommand;
extern const CommandEntry kHelpCommand;
extern const CommandEntry kVersionCommand;

// Every command in the order the help lists them.
const std::vector<const CommandEntry*>& Commands();
const CommandEntry* FindCommand(const std::string& name);

// The options of the tool itself, before any command (--help, --version,
// --man, --completion): for the help, the man page and the completions.
extern const OptionRow kToolOptions[];
extern const size_t kToolOptionCount;
extern const char* const kShells[];  // the shells --completion writes for

// The exit codes, as the help and the man page state them.
extern const char kExitCodesText[];

// "sfxpack: TEXT" on stderr, one line per line of text.
void Err(const std::string& text);
// "sfxpack: warning: TEXT" on stderr, unless quiet.
void Warn(const CommonArgs& common, const std::string& text);
// A usage error: the message and where to look; returns EXIT_USAGE.
int Usage(const std::string& text, const CommandEntry* command);

// Parse a command's words; false when the command ends there (help shown,
// or a usage error reported), with its exit code in *rc.
bool ParseOrExit(const CommandEntry& command, const std::vector<std::string>& words, void* args,
                 CommonArgs* common, int* rc);

}  // namespace sfxpack

#endif
