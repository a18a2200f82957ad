// SPDX-License-Identifier: Zlib
// The command line of sfxpack: the list of commands, the tool's own options
// (--help, --version, --man, --completion) and the choice of the command.
#include "sfxpack/cli/cli.h"

#include <cstdio>
#include <string>
#include <vector>

#include "sfxpack/cli/cli_commands.h"
#include "sfxpack/cli/cli_docs.h"
#include "sfxpack/base/exit_codes.h"
#include "sfxpack/os/os_files.h"

#ifndef SFXPACK_VERSION
#error "SFXPACK_VERSION names the tool's version (the CMake project version)"
#endif

namespace sfxpack {

// Picks one command from argv and runs it. The first word is tried as an option of the tool
// itself, then looked up in the command list; the entry found gets the remaining words through its
// run pointer. The commands here hand those words to ParseOrExit, which prints help or a usage
// error itself and leaves the exit code to return. The help text is printed from the same tables,
// so it follows a row added to them. CloseOutput comes last, because a failed write to stdout may
// show only at the flush.
const char* const kShells[] = {"bash", "zsh", "fish", nullptr};

// The setters are null because RunCli compares these words itself instead of parsing them by
// table. A new row needs its own branch there, or the help lists an option that RunCli then
// refuses as unknown.
const OptionRow kToolOptions[] = {
    {'h', "--help", nullptr, ValueKind::FLAG, "the commands and what they do", nullptr},
    {0, "--version", nullptr, ValueKind::FLAG, "the version of sfxpack", nullptr},
    {0, "--man", nullptr, ValueKind::FLAG, "the manual page (roff)", nullptr},
    {0, "--completion", "SHELL", ValueKind::CHOICE, "the completion script for that shell (zsh: for $fpath, or to source after compinit)", nullptr,
     kShells},
};
// Exported beside the array because the header declares the array without a size, so other files
// cannot apply sizeof to it.
const size_t kToolOptionCount = sizeof kToolOptions / sizeof kToolOptions[0];

const char kExitCodesText[] =
    "exit codes: 0 ok, 1 usage error, 2 bad input or bad package, 3 I/O failure\n"
    "(diff keeps diff(1)'s: 0 equal, 1 different, 2 trouble); a failed write to\n"
    "standard output (a full disk) is an I/O failure too, said with its cause;\n"
    "a build or extraction ended by SIGINT, SIGTERM or SIGHUP removes its temporary\n"
    "files and ends by that signal (130, 143 or 129 in a shell)\n";

// The order here is also the order of the names in RunCli's error messages. The vector is built on
// the first call and holds addresses, so it does not depend on when the entries in other files are
// initialized.
const std::vector<const CommandEntry*>& Commands() {
    static const std::vector<const CommandEntry*> all = {
        &kBuildCommand, &kInfoCommand,   &kListCommand, &kVerifyCommand, &kExtractCommand,
        &kRepackCommand, &kDiffCommand, &kHelpCommand, &kVersionCommand,
    };
    return all;
}

// The match is exact and case-sensitive. Null means no such command, so a caller tests the result
// unless the name was checked before.
const CommandEntry* FindCommand(const std::string& name) {
    for (const CommandEntry* c : Commands())
        if (name == c->name) return c;
    return nullptr;
}

void Err(const std::string& text) {
    size_t at = 0;
    // The body runs at least once, so an empty text still prints a prefixed line. For "a\nb" the
    // first pass prints a and sets at to 2; the second finds no newline, prints b and sets at to
    // 4, past the size of 3. A final newline adds no empty line.
    do {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos) eol = text.size();
        std::fprintf(stderr, "sfxpack: %s\n", text.substr(at, eol - at).c_str());
        at = eol + 1;
    } while (at < text.size());
}

// The word "warning" stands only on the first line of a text with several, since Err adds just the
// program's name to the others.
void Warn(const CommonArgs& common, const std::string& text) {
    if (common.verbosity != Verbosity::QUIET) Err("warning: " + text);
}

int Usage(const std::string& text, const CommandEntry* command) {
    Err(text);
    // With the build command this prints 'sfxpack build --help', with null 'sfxpack --help'. The
    // temporary string lives until the whole call ends, so its c_str() stays valid for fprintf.
    std::fprintf(stderr, "try 'sfxpack %s--help'\n", command ? (std::string(command->name) + " ").c_str() : "");
    return EXIT_USAGE;
}

// *rc is written only when the result is false, so callers may leave it uninitialized and must not
// read it after true.
bool ParseOrExit(const CommandEntry& command, const std::vector<std::string>& words, void* args,
                 CommonArgs* common, int* rc) {
    std::string error;
    switch (ParseCommandLine(command, words, args, common, &error)) {
    case ParseResult::OK:
        return true;
    case ParseResult::HELP:
        // Help that was asked for is a result, not an error: it goes to stdout and the exit code
        // is success.
        std::fputs(CommandHelpText(command).c_str(), stdout);
        *rc = EXIT_OK_CODE;
        return false;
    case ParseResult::USAGE_ERROR:
        break;
    }
    *rc = Usage(error, &command);
    return false;
}

namespace {

void PrintMainHelp() {
    std::printf("usage: sfxpack COMMAND [OPTIONS] [ARGUMENTS]\n\n"
                "Build and inspect self-extracting packages for Windows.\n\ncommands:\n");
    for (const CommandEntry* c : Commands()) std::printf("  %-9s %s\n", c->name, c->summary);
    std::printf("\noptions of every command:\n");
    for (size_t i = 0; i < kCommonOptionCount; ++i) {
        std::string tag = OptionTag(kCommonOptions[i]);
        // Two blanks, the tag padded to 15 and one blank make 18 columns, the number passed to
        // Wrap; change them together.
        std::printf("  %-15s %s\n", tag.c_str(), Wrap(kCommonOptions[i].help, 18, 18, 79).c_str());
    }
    std::printf("  %-15s %s\n", "--", "ends the options: every word after it is an operand");
    std::printf("\noptions of sfxpack itself:\n");
    for (size_t i = 0; i < kToolOptionCount; ++i) {
        std::string tag = OptionTag(kToolOptions[i]);
        std::printf("  %-19s %s\n", tag.c_str(), kToolOptions[i].help);
    }
    std::printf("\n'sfxpack help COMMAND' or 'sfxpack COMMAND --help' describes each command.\n\n%s",
                kExitCodesText);
}

struct HelpArgs {
    std::string command;
};

// The name is checked during parsing, which is why RunHelp can dereference FindCommand's result
// without a test.
const OperandRow kHelpOperands[] = {
    {"COMMAND", "command", ValueKind::COMMAND, false, false,
     SFX_OPERAND(HelpArgs,
                 if (FindCommand(v) == nullptr) {
                     *e = "no command " + v;
                     return false;
                 } a.command = v;
                 return true;)},
};

int RunHelp(const CommandEntry& self, const std::vector<std::string>& words, const CliEnv&) {
    HelpArgs a;
    CommonArgs common;
    int rc;
    if (!ParseOrExit(self, words, &a, &common, &rc)) return rc;
    if (a.command.empty()) PrintMainHelp();
    else std::fputs(CommandHelpText(*FindCommand(a.command)).c_str(), stdout);
    return EXIT_OK_CODE;
}

int RunVersion(const CommandEntry& self, const std::vector<std::string>& words, const CliEnv&) {
    CommonArgs common;
    int rc;
    // Null stands in for the argument struct, as this command's entry has no option or operand
    // rows whose setter would need one.
    if (!ParseOrExit(self, words, nullptr, &common, &rc)) return rc;
    std::printf("sfxpack %s\n", SFXPACK_VERSION);
    return EXIT_OK_CODE;
}

}  // namespace

const CommandEntry kHelpCommand = {
    "help", "help [COMMAND]", "describe sfxpack, or one command",
    "The list of commands, or the usage and options of one command (the same as\n"
    "'sfxpack COMMAND --help').\n",
    nullptr, nullptr, 0, kHelpOperands, 1, RunHelp,
};

const CommandEntry kVersionCommand = {
    "version", "version", "print the version of sfxpack",
    "The version of sfxpack, as 'sfxpack --version' prints it.\n",
    nullptr, nullptr, 0, nullptr, 0, RunVersion,
};

int RunCli(int argc, char** argv, const unsigned char* stub, size_t stubSize) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.push_back(argv[i]);
    if (words.empty()) return Usage("no command given", nullptr);
    const std::string& first = words[0];
    std::vector<std::string> rest(words.begin() + 1, words.end());
    if (first == "--help" || first == "-h") {
        PrintMainHelp();
        return EXIT_OK_CODE;
    }
    // Goes through the command's own parser, so words after --version are treated like those after
    // the version command.
    if (first == "--version") return RunVersion(kVersionCommand, rest, CliEnv{stub, stubSize});
    if (first == "--man") {
        std::fputs(ManPage().c_str(), stdout);
        return EXIT_OK_CODE;
    }
    if (first == "--completion" || first.compare(0, 13, "--completion=") == 0) {
        // 13 is the length of "--completion=": "--completion=zsh" gives zsh. The bare option has
        // 12 characters and takes the next word, or an empty name when there is none.
        std::string shell = first.size() > 13 ? first.substr(13) : rest.empty() ? "" : rest[0];
        std::string script = CompletionScript(shell);
        if (script.empty()) return Usage("--completion needs bash, zsh or fish, not \"" + shell + "\"", nullptr);
        std::fputs(script.c_str(), stdout);
        return EXIT_OK_CODE;
    }
    const CommandEntry* c = FindCommand(first);
    if (c == nullptr) {
        std::string names;
        for (const CommandEntry* k : Commands()) names += std::string(names.empty() ? "" : ", ") + k->name;
        // A leading dash means an option was put before the command, so the message explains the
        // order instead of guessing a command.
        if (!first.empty() && first[0] == '-') return Usage("unknown option " + first + " (a command comes first: " + names + ")", nullptr);
        // A typing error gets the command it most likely meant, as options do.
        std::vector<std::string> all;
        for (const CommandEntry* k : Commands()) all.push_back(k->name);
        std::string near = Closest(first, all);
        if (!near.empty()) return Usage("unknown command " + first + " (did you mean " + near + "?)", nullptr);
        return Usage("unknown command " + first + " (the commands: " + names + ")", nullptr);
    }
    // The entry is passed to its own function, which parses the words with that entry's tables.
    return c->run(*c, rest, CliEnv{stub, stubSize});
}

int CloseOutput(int rc, int argc, char** argv) {
    std::string cause;
    // A failed close replaces rc whatever it was, so a run whose output was cut short cannot
    // report success.
    if (os::CloseStandardOutput(&cause)) return rc;
    Err("standard output: " + cause);
    return argc > 1 && std::string(argv[1]) == "diff" ? EXIT_BAD_INPUT : EXIT_IO;
}

}  // namespace sfxpack
