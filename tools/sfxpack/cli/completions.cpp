// SPDX-License-Identifier: Zlib
// The shell completions for bash, zsh and fish, made from the command
// tables: the commands, each command's options (files, folders or choices
// for their values) and its operands.
#include <string>

#include "sfxpack/cli/cli_commands.h"
#include "sfxpack/cli/cli_docs.h"

namespace sfxpack {

// Turns the command tables into one completion script per shell. CompletionScript picks a
// generator by shell name, and each generator walks the commands, their options and operands and
// joins shell text into one string. Small helpers supply the shared pieces: option lists, word
// lists and shortened help. Bash counts words at completion time to find the current operand, zsh
// hands each command to a function of its own, and fish gets a flat list of conditional rules.
// Nothing is stored between calls, and all quoting happens while the text is built.
std::string ShortHelp(const char* help) {
    std::string h(help);
    size_t cut = h.size();
    // The earliest stop wins. A stop that is absent makes find return npos, the largest size_t, so
    // min leaves the cut alone and help without any stop stays whole.
    for (const char* stop : {"; ", " (", ": ", ", with "}) cut = std::min(cut, h.find(stop));
    h.erase(cut);
    const size_t max = 70;
    // rfind starts at index 70 and goes back to a blank, so no word is split: the text keeps at
    // most 70 characters, 73 with the dots.
    if (h.size() > max) h = h.substr(0, h.rfind(' ', max)) + "...";
    return h;
}

namespace {

// Collects pointers to the table rows rather than copies, the command's own options first and the
// common ones after them. That order is also the order in which the scripts list them.
std::vector<const OptionRow*> AllOptions(const CommandEntry& c) {
    std::vector<const OptionRow*> all;
    for (size_t i = 0; i < c.optionCount; ++i) all.push_back(&c.options[i]);
    for (size_t i = 0; i < kCommonOptionCount; ++i) all.push_back(&kCommonOptions[i]);
    return all;
}

std::string CommandNames() {
    std::string names;
    for (const CommandEntry* c : Commands()) names += std::string(names.empty() ? "" : " ") + c->name;
    return names;
}

// Joins a list that ends in a null pointer. The list itself must not be null, so callers test
// optional lists first. The words go in unescaped between quotes or parentheses, so a choice must
// contain no blank or single quote.
std::string Choices(const char* const* choices) {
    std::string out;
    for (const char* const* c = choices; *c; ++c) out += std::string(c == choices ? "" : " ") + *c;
    return out;
}

// Whether the words end in '=': a value follows them in the same word.
bool EndsInEquals(const char* const* words) {
    // Only the first word is looked at, and it decides for the whole list; a null or empty list
    // gives false.
    return words && *words && std::string(*words).back() == '=';
}

// ---- bash ---------------------------------------------------------------------

// "cmd:-o|cmd:--output" for the options of `c` whose value kind is `kind`
// (or every value-taking option, with `anyValue`).
std::string BashPattern(const CommandEntry& c, ValueKind kind, bool anyValue) {
    std::string p;
    for (const OptionRow* o : AllOptions(c)) {
        // Options without a value name are left out even with `anyValue`, which lifts only the
        // test of the kind. The result may be empty, and callers must then write no case arm,
        // since bash accepts no arm without a pattern.
        if (o->valueName == nullptr || (!anyValue && o->kind != kind)) continue;
        if (o->shortName) p += std::string(p.empty() ? "" : "|") + c.name + ":-" + o->shortName;
        p += std::string(p.empty() ? "" : "|") + c.name + ":" + o->longName;
    }
    return p;
}

std::string BashOperandAction(ValueKind kind) {
    switch (kind) {
    case ValueKind::FILE: return "_filedir";
    case ValueKind::DIRECTORY: return "_filedir -d";
    case ValueKind::COMMAND: return "COMPREPLY=($(compgen -W '" + CommandNames() + "' -- \"$cur\"))";
    // A colon is the shell's command that does nothing, so the arm remains valid and offers no
    // words.
    default: return ":";
    }
}

// "-o --output -q ...": the words a completion offers for these options.
std::string OptionWords(const std::vector<const OptionRow*>& options) {
    std::string words;
    for (const OptionRow* o : options) {
        if (o->shortName) words += std::string(words.empty() ? "" : " ") + "-" + o->shortName;
        words += std::string(words.empty() ? "" : " ") + o->longName;
    }
    return words;
}

std::vector<const OptionRow*> ToolOptions() {
    std::vector<const OptionRow*> all;
    for (size_t i = 0; i < kToolOptionCount; ++i) all.push_back(&kToolOptions[i]);
    return all;
}

// The case arm that skips the value after every option that takes one.
std::string BashValueSkips() {
    std::string values;
    for (const CommandEntry* c : Commands()) {
        std::string p = BashPattern(*c, ValueKind::TEXT, true);
        if (!p.empty()) values += std::string(values.empty() ? "" : "|") + p;
    }
    return values.empty() ? "" : "            " + values + ") ((i++)) ;;\n";
}

// The case arms for the word after an option: its choices, files, folders,
// or nothing for a text.
std::string BashValueCases() {
    // `s` collects finished arms for options with a word list, while the other three gather
    // patterns that become one shared arm per kind. Every arm returns, so a value is never
    // completed as an option or an operand.
    std::string s, files, dirs, texts;
    auto add = [](std::string* to, const std::string& p) {
        if (!p.empty()) *to += std::string(to->empty() ? "" : "|") + p;
    };
    for (const CommandEntry* c : Commands()) {
        add(&files, BashPattern(*c, ValueKind::FILE, false));
        add(&dirs, BashPattern(*c, ValueKind::DIRECTORY, false));
        add(&texts, BashPattern(*c, ValueKind::TEXT, false));
        for (const OptionRow* o : AllOptions(*c)) {
            // A choice must be one of its words; for the other kinds the words are mere
            // suggestions and may be missing.
            const char* const* words = o->kind == ValueKind::CHOICE ? o->choices : o->suggestions;
            if (!words) continue;
            std::string p = std::string(c->name) + ":" + o->longName;
            if (o->shortName) p = std::string(c->name) + ":-" + o->shortName + "|" + p;
            // When the words end in '=', nospace keeps the cursor right behind the sign, so that
            // the value can be typed on in the same word.
            s += "            " + p + ") " + (EndsInEquals(words) ? "compopt -o nospace 2>/dev/null; " : "") +
                 "COMPREPLY=($(compgen -W '" + Choices(words) + "' -- \"$cur\")); return ;;\n";
        }
    }
    // The shared arms must follow those with word lists. A text option with suggestions is in both
    // `s` and `texts`, and if the bare return came first, its suggestions would never be offered.
    if (!files.empty()) s += "            " + files + ") _filedir; return ;;\n";
    if (!dirs.empty()) s += "            " + dirs + ") _filedir -d; return ;;\n";
    if (!texts.empty()) s += "            " + texts + ") return ;;\n";
    return s;
}

// The case arms that offer each command's options.
std::string BashOptionCases() {
    // The bare "--" is added to each list by hand, as it has no row in the option tables used
    // here.
    std::string s;
    for (const CommandEntry* c : Commands())
        s += std::string("                ") + c->name + ") COMPREPLY=($(compgen -W '" + OptionWords(AllOptions(*c)) +
             " --' -- \"$cur\")) ;;\n";
    return s;
}

// The case arms for the operands, by command and position.
std::string BashOperandCases() {
    std::string s;
    for (const CommandEntry* c : Commands()) {
        for (size_t k = 0; k < c->operandCount; ++k) {
            const OperandRow& op = c->operands[k];
            bool last = k + 1 == c->operandCount;
            // The positions count from 0, like `operands` in the script. A repeatable last operand
            // gets "*", which matches any count and so must come after the numbered arms: two
            // operands, the second repeatable, give "name:0" and "name:*". Past a last operand
            // that doesn't repeat, no arm matches and nothing is offered.
            s += std::string("        ") + c->name + ":" + (last && op.repeatable ? "*" : std::to_string(k)) +
                 ") " + BashOperandAction(op.kind) + " ;;\n";
        }
    }
    return s;
}

// The script first finds the command, then counts the operands before the cursor, then tries
// option values, options and operands in that order. For "build -o out.exe dist/" and a new word,
// -o skips out.exe and dist/ makes `operands` 1. The -s of _init_completion splits "--opt=value"
// into prev and cur; `$split && return` then stops a value that no arm took from being completed
// as something else. After "--" only operands are offered.
std::string Bash() {
    return "# bash completion for sfxpack                              -*- shell-script -*-\n"
           "# Made by \"sfxpack --completion bash\" from the tool's option tables.\n"
           "\n"
           "_sfxpack()\n"
           "{\n"
           "    local cur prev words cword split\n"
           "    _init_completion -s || return\n"
           "\n"
           "    local i command=\"\"\n"
           "    for ((i = 1; i < cword; i++)); do\n"
           "        case ${words[i]} in\n"
           "            --completion) ((i++)) ;;\n"
           "            -*) ;;\n"
           "            *) command=${words[i]}; break ;;\n"
           "        esac\n"
           "    done\n"
           "    if [[ -z $command ]]; then\n"
           "        if [[ $prev == --completion ]]; then\n"
           "            COMPREPLY=($(compgen -W '" + Choices(kShells) + "' -- \"$cur\"))\n"
           "        elif [[ $cur == -* ]]; then\n"
           "            COMPREPLY=($(compgen -W '" + OptionWords(ToolOptions()) + "' -- \"$cur\"))\n"
           "        else\n"
           "            COMPREPLY=($(compgen -W '" + CommandNames() + "' -- \"$cur\"))\n"
           "        fi\n"
           "        return\n"
           "    fi\n"
           "\n"
           "    # The words between the command and this one: option values are\n"
           "    # skipped, operands counted, \"--\" ends the options.\n"
           "    local operands=0 ended=\"\"\n"
           "    for ((i++; i < cword; i++)); do\n"
           "        if [[ -n $ended ]]; then ((operands++)); continue; fi\n"
           "        case $command:${words[i]} in\n"
           "            *:--) ended=1 ;;\n" +
           BashValueSkips() +
           "            *:-*) ;;\n"
           "            *) ((operands++)) ;;\n"
           "        esac\n"
           "    done\n"
           "\n"
           "    if [[ -z $ended ]]; then\n"
           "        case $command:$prev in\n" +
           BashValueCases() +
           "        esac\n"
           "        $split && return\n"
           "        if [[ $cur == -* ]]; then\n"
           "            case $command in\n" +
           BashOptionCases() +
           "            esac\n"
           "            return\n"
           "        fi\n"
           "    fi\n"
           "\n"
           "    case $command:$operands in\n" +
           BashOperandCases() +
           "    esac\n"
           "} &&\n"
           "    complete -F _sfxpack sfxpack\n";
}

// ---- zsh ----------------------------------------------------------------------

// Text for inside a single-quoted _arguments item.
std::string ZshQuote(const std::string& text, bool inBrackets) {
    // An apostrophe closes the quoted string, adds an escaped quote and opens it again: package's
    // becomes package'\''s. Brackets would end a description early and colons would split the
    // fields of an item, so each is escaped only where it has that meaning. Double quotes are
    // dropped.
    std::string out;
    for (char ch : text) {
        if (ch == '\'') out += "'\\''";
        else if (inBrackets && (ch == '[' || ch == ']')) out += std::string("\\") + ch;
        else if (!inBrackets && ch == ':') out += "\\:";
        else if (ch != '"') out += ch;
    }
    return out;
}

// `choices` must not be null for a CHOICE. Zsh() passes null for operands, so an operand row can't
// have that kind without a change there.
std::string ZshAction(ValueKind kind, const char* const* choices, const char* const* suggestions = nullptr) {
    switch (kind) {
    case ValueKind::FILE: return "_files";
    case ValueKind::DIRECTORY: return "_files -/";
    case ValueKind::CHOICE: return "(" + Choices(choices) + ")";
    case ValueKind::COMMAND: return "(" + CommandNames() + ")";
    default:
        // An action of one blank tells _arguments that a value is needed but that there are no
        // matches to offer for it.
        if (!suggestions) return " ";
        // NAME= goes on with its value: no space after it.
        if (EndsInEquals(suggestions)) return "{compadd -S \"\" -- " + Choices(suggestions) + "}";
        return "(" + Choices(suggestions) + ")";
    }
}

// Builds one _arguments item, whose braces the shell expands into a short and a long form. An
// option -o/--output with a FILE value gives '(-o --output)'{-o+,--output=}'[help]:FILE:_files'.
// The "+" and "=" let the value stand in the same word or in the next one.
std::string ZshOption(const OptionRow& o) {
    std::string help = "[" + ZshQuote(ShortHelp(o.help), true) + "]";
    std::string value;
    if (o.valueName)
        value = ":" + ZshQuote(o.valueName, false) + ":" + ZshAction(o.kind, o.choices, o.suggestions);
    std::string repeat = (o.flags & OPT_REPEATABLE) ? "*" : "";
    std::string longForm = std::string(o.longName) + (o.valueName ? "=" : "");
    // The list "(- *)" rules out all other options and operands once help is asked for. Both
    // spellings are fixed here, whatever short name the row has.
    if (std::string(o.longName) == "--help") return "    '(- *)'{-h,--help}'" + help + "'";
    if (!o.shortName) return "    '" + repeat + longForm + help + value + "'";
    std::string shortForm = std::string("-") + o.shortName + (o.valueName ? "+" : "");
    // The exclusion list stops offering both spellings once either is used. A repeatable option
    // must stay on offer, so it gets "*" in place of the list.
    std::string exclusive = repeat.empty() ? std::string("(-") + o.shortName + " " + o.longName + ")" : "";
    return "    '" + exclusive + repeat + "'{" + shortForm + "," + longForm + "}'" + help + value + "'";
}

std::string Zsh() {
    std::string s = "#compdef sfxpack\n"
                    "# zsh completion for sfxpack, made by \"sfxpack --completion zsh\" from the tool's option\n"
                    "# tables.\n\n";
    for (const CommandEntry* c : Commands()) {
        // The function's name is built the same way in the dispatch at the end of the script, and
        // the two must agree. -s allows single-letter options to be joined, and -S ends the
        // options at "--".
        s += std::string("_sfxpack_") + c->name + "() {\n  _arguments -s -S \\\n";
        for (const OptionRow* o : AllOptions(*c)) s += ZshOption(*o) + " \\\n";
        for (size_t k = 0; k < c->operandCount; ++k) {
            const OperandRow& op = c->operands[k];
            bool many = op.repeatable && k + 1 == c->operandCount;
            // Zsh counts positions from 1, unlike the bash script, hence k + 1. Only a repeatable
            // operand in last place becomes "*".
            s += "    '" + (many ? std::string("*") : std::to_string(k + 1)) + ":" + ZshQuote(op.noun, false) +
                 ":" + ZshAction(op.kind, nullptr) + "' \\\n";
        }
        // Removes the final blank, backslash and newline, three characters, because a continuation
        // there would join the closing brace to the _arguments call. The opening line ends in the
        // same three, so this holds even without any items.
        s.erase(s.size() - 3);
        s += "\n}\n\n";
    }
    s += "_sfxpack() {\n"
         "  local curcontext=$curcontext state line ret=1\n"
         "  typeset -A opt_args\n"
         "  _arguments -C \\\n";
    // Each of the tool's own options excludes everything else on the line, as it is used in place
    // of a command.
    for (size_t i = 0; i < kToolOptionCount; ++i) {
        const OptionRow& o = kToolOptions[i];
        std::string help = "[" + ZshQuote(ShortHelp(o.help), true) + "]";
        std::string value = o.valueName ? ":" + ZshQuote(o.valueName, false) + ":" + ZshAction(o.kind, o.choices) : "";
        if (o.shortName)
            s += std::string("    '(- *)'{-") + o.shortName + "," + o.longName + "}'" + help + value + "' \\\n";
        else
            s += std::string("    '(- *)") + o.longName + (o.valueName ? "=" : "") + help + value + "' \\\n";
    }
    // The first word sets the state `command`, the rest `argument`. The double colon in '*::' cuts
    // `words` down to the remaining arguments, so $words[1] is the command's name and its function
    // sees a command line of its own.
    s += "    '1: :->command' \\\n"
         "    '*:: :->argument' && ret=0\n"
         "  case $state in\n"
         "    command)\n"
         "      local -a commands\n"
         "      commands=(\n";
    // _describe splits each entry at its first unescaped colon, so a colon within the summary does
    // no harm, but one in a command's name would.
    for (const CommandEntry* c : Commands())
        s += std::string("        '") + c->name + ":" + ZshQuote(c->summary, true) + "'\n";
    s += "      )\n"
         "      _describe -t commands 'sfxpack command' commands && ret=0\n"
         "      ;;\n"
         "    argument)\n"
         "      curcontext=${curcontext%:*:*}:sfxpack-$words[1]:\n"
         "      case $words[1] in\n";
    for (const CommandEntry* c : Commands())
        s += std::string("        ") + c->name + ") _sfxpack_" + c->name + " && ret=0 ;;\n";
    s += "      esac\n"
         "      ;;\n"
         "  esac\n"
         "  return ret\n"
         "}\n"
         "\n"
         "# Autoloaded from $fpath the file is the completion function; sourced\n"
         "# (source <(sfxpack --completion zsh), after compinit) it registers it.\n"
         "if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then\n"
         "  _sfxpack \"$@\"\n"
         "elif (( $+functions[compdef] )); then\n"
         "  compdef _sfxpack sfxpack\n"
         "else\n"
         "  print -u2 'sfxpack completion: run compinit first (autoload -Uz compinit && compinit)'\n"
         "fi\n";
    return s;
}

// ---- fish ---------------------------------------------------------------------

std::string FishQuote(const std::string& text) {
    // Within single quotes fish treats only the backslash and the single quote as special, so
    // these two alone are escaped: package's becomes 'package\'s'.
    std::string out = "'";
    for (char ch : text) {
        if (ch == '\\' || ch == '\'') out += '\\';
        out += ch;
    }
    return out + "'";
}

std::string Fish() {
    // The -f in the first rule turns file names off for the whole tool; rules that want them must
    // turn them on again with -F.
    std::string s = "# fish completion for sfxpack, made by \"sfxpack --completion fish\" from the tool's\n"
                    "# option tables.\n"
                    "complete -c sfxpack -f\n";
    for (size_t i = 0; i < kToolOptionCount; ++i) {
        const OptionRow& o = kToolOptions[i];
        s += "complete -c sfxpack -n __fish_use_subcommand";
        if (o.shortName) s += std::string(" -s ") + o.shortName;
        // Fish wants long names without their dashes, so two characters are skipped; every long
        // name in the tables must begin with "--".
        s += std::string(" -l ") + (o.longName + 2);
        if (o.kind == ValueKind::CHOICE) s += " -x -a " + FishQuote(Choices(o.choices));
        s += " -d " + FishQuote(ShortHelp(o.help)) + "\n";
    }
    for (const CommandEntry* c : Commands())
        s += std::string("complete -c sfxpack -n __fish_use_subcommand -a ") + c->name + " -d " +
             FishQuote(c->summary) + "\n";
    for (const CommandEntry* c : Commands()) {
        // Ties a rule to its command. The condition contains a blank, so it needs its own quotes
        // to reach fish as one argument.
        std::string when = std::string(" -n '__fish_seen_subcommand_from ") + c->name + "'";
        for (const OptionRow* o : AllOptions(*c)) {
            s += "complete -c sfxpack" + when;
            if (o->shortName) s += std::string(" -s ") + o->shortName;
            s += std::string(" -l ") + (o->longName + 2);
            // The kind alone decides here whether a value is expected. The value name isn't
            // consulted, unlike in the bash and zsh scripts, so the row of a plain flag must have
            // a kind with no case below.
            switch (o->kind) {
            case ValueKind::FILE: s += " -r -F"; break;
            case ValueKind::DIRECTORY: s += " -x -a '(__fish_complete_directories)'"; break;
            case ValueKind::CHOICE: s += " -x -a " + FishQuote(Choices(o->choices)); break;
            case ValueKind::TEXT:
                // -x requires a value and keeps files out, so a text without suggestions gets no
                // candidates.
                s += " -x";
                if (o->suggestions) s += " -a " + FishQuote(Choices(o->suggestions));
                break;
            default: break;
            }
            s += " -d " + FishQuote(ShortHelp(o->help)) + "\n";
        }
        // Only the first operand's kind is used, and the rule doesn't test the position, so the
        // same candidates are offered for later operands too. A text operand needs no rule, since
        // files are already off.
        if (c->operandCount > 0) {
            switch (c->operands[0].kind) {
            case ValueKind::FILE: s += "complete -c sfxpack" + when + " -F\n"; break;
            case ValueKind::DIRECTORY:
                s += "complete -c sfxpack" + when + " -a '(__fish_complete_directories)'\n";
                break;
            case ValueKind::COMMAND: s += "complete -c sfxpack" + when + " -a " + FishQuote(CommandNames()) + "\n"; break;
            default: break;
            }
        }
    }
    return s;
}

}  // namespace

// The names are compared exactly, case included, and an unknown shell gives an empty string, which
// no generator returns. The scripts offer the words of kShells after --completion, so a shell
// added here has to be listed there too.
std::string CompletionScript(const std::string& shell) {
    if (shell == "bash") return Bash();
    if (shell == "zsh") return Zsh();
    if (shell == "fish") return Fish();
    return std::string();
}

}  // namespace sfxpack
