// SPDX-License-Identifier: Zlib
// The command tables: one per command, one row per option, with its help
// text, the kind of its value and the function that sets it. Parsing,
// --help, "help COMMAND", the man page and the shell completions are all
// made from these rows, so that an option exists everywhere or nowhere.
//
// Adding an option is adding a row to its command's table (and, where the
// value needs checking, a setter that refuses what is wrong with a usage
// message); adding a command is adding a CommandEntry and one line to the
// list in cli.cpp.
#ifndef SFXPACK_OPTION_TABLE_H
#define SFXPACK_OPTION_TABLE_H

#include <cstddef>
#include <string>
#include <vector>

namespace sfxpack {

// What an option's value or an operand is; the completions offer files,
// folders, the choices or nothing accordingly.
enum class ValueKind { FLAG, FILE, DIRECTORY, CHOICE, TEXT, COMMAND };

struct OptionRow;

// Stores `value` (empty for a flag) in the command's argument struct `args`.
// False when the value is refused, with the whole message in *error (a
// usage error, exit 1).
typedef bool (*OptionSetter)(const OptionRow& option, void* args, const std::string& value, std::string* error);

enum OptionFlags {
    OPT_REPEATABLE = 1,  // may be given more than once (each adds)
};

struct OptionRow {
    char shortName;              // 'o' for -o; 0 when there is none
    const char* longName;        // "--output"
    const char* valueName;       // "FILE"; null for a flag
    ValueKind kind;
    const char* help;            // one paragraph; wrapped when printed
    OptionSetter set;            // null only for --help, which the parser answers
    const char* const* choices = nullptr;  // CHOICE: the values, null-terminated
    unsigned flags = 0;
    // TEXT: values the shell completions offer, null-terminated (the value
    // need not be one of them; one ending in '=' is completed without the
    // space after it).
    const char* const* suggestions = nullptr;
};

// Stores the operand (a word that is no option) in `args`.
typedef bool (*OperandSetter)(void* args, const std::string& value, std::string* error);

struct OperandRow {
    const char* name;     // "PACKAGE", as in the synopsis
    const char* noun;     // "package": "no package named" when it is missing
    ValueKind kind;
    bool required;
    bool repeatable;      // only the last operand may be
    OperandSetter set;
};

struct CliEnv {
    const unsigned char* stub;  // the embedded stub
    size_t stubSize;
};

struct CommandEntry {
    const char* name;
    const char* synopsis;     // after "sfxpack ": "build SOURCE_DIR -o PACKAGE.exe [OPTIONS]"
    const char* summary;      // one line for the list of commands
    // Plain text, paragraphs separated by blank lines; a paragraph whose
    // lines begin with two blanks is an example, shown as it stands.
    const char* description;  // before the options
    const char* notes;        // after them; may be null
    const OptionRow* options;
    size_t optionCount;
    const OperandRow* operands;
    size_t operandCount;
    // Runs the command on the words after its name; returns the exit code.
    int (*run)(const CommandEntry& self, const std::vector<std::string>& words, const CliEnv& env);
};

// How much a command says on stderr besides its errors.
enum class Verbosity { QUIET, NORMAL, VERBOSE };

// The options every command has (-q, -v, -h).
struct CommonArgs {
    Verbosity verbosity = Verbosity::NORMAL;
};
extern const OptionRow kCommonOptions[];
extern const size_t kCommonOptionCount;

enum class ParseResult { OK, HELP, USAGE_ERROR };

// Parse the words after the command name: options anywhere (GNU style),
// "--opt VALUE", "--opt=VALUE", "-o VALUE", "-oVALUE", flags bundled as in
// "-qf", and "--" ending the options. Rows of the command set into `args`,
// the common rows into `common`; operands go to the command's operand rows
// in order. -h or --help anywhere before "--" gives HELP and sets nothing.
ParseResult ParseCommandLine(const CommandEntry& command, const std::vector<std::string>& words, void* args,
                             CommonArgs* common, std::string* error);

// "a, b or c".
std::string ChoiceList(const char* const* choices);

// The row's tag as help shows it: "-o, --output FILE".
std::string OptionTag(const OptionRow& option);

// The usage and options of one command as "sfxpack COMMAND --help" prints it.
std::string CommandHelpText(const CommandEntry& command);

// The words of a text: what stands between blanks and line ends.
std::vector<std::string> Words(const std::string& text);

// Text wrapped at `width` columns, each line after the first indented by
// `indent` blanks (the first is the caller's).
std::string Wrap(const std::string& text, size_t firstColumn, size_t indent, size_t width);

// The closest of `names` to `word` (a likely typing error), or "" when none
// is close.
std::string Closest(const std::string& word, const std::vector<std::string>& names);

// Setters' helpers: each stores a checked value or words the usage error
// for the option.
bool SetNumber(const OptionRow& option, const std::string& value, long lo, long hi, int* out, std::string* error);
bool SetNonEmpty(const OptionRow& option, const std::string& value, std::string* out, std::string* error);
bool SetChoice(const OptionRow& option, const std::string& value, std::string* out, std::string* error);

}  // namespace sfxpack

// A row's setter as a lambda over the command's argument struct: `a` is the
// struct, `v` the value, `opt` the row, `e` the message when refusing.
#define SFX_SETTER(ArgsType, ...)                                                              \
    [](const ::sfxpack::OptionRow& opt, void* p, const std::string& v, std::string* e) -> bool { \
        ArgsType& a = *static_cast<ArgsType*>(p);                                              \
        (void)opt;                                                                             \
        (void)a;                                                                               \
        (void)v;                                                                               \
        (void)e;                                                                               \
        __VA_ARGS__                                                                            \
    }

#define SFX_OPERAND(ArgsType, ...)                                                 \
    [](void* p, const std::string& v, std::string* e) -> bool {                   \
        ArgsType& a = *static_cast<ArgsType*>(p);                                  \
        (void)a;                                                                   \
        (void)v;                                                                   \
        (void)e;                                                                   \
        __VA_ARGS__                                                                \
    }

#endif
