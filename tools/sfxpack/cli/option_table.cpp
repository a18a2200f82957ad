// SPDX-License-Identifier: Zlib
// Parsing a command line against a command's table, and the command's help
// text made from the same table.
#include "sfxpack/cli/option_table.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sfxpack {

// Matches a command's words against its option and operand rows and writes its help text from the
// same rows. ParseCommandLine looks for a help word first and only then lets a Parser walk the
// words; the Parser finds the row for each word and calls that row's setter, which checks the
// value and stores it. Command rows write into the caller's args, common rows into CommonArgs. A
// refusal travels back as false with the message in *error and ends the walk. CommandHelpText goes
// over the rows in table order, and the setter helpers at the end build their messages from the
// row they are given.
const OptionRow kCommonOptions[] = {
    {'q', "--quiet", nullptr, ValueKind::FLAG, "errors only: no warnings, no progress, no summary",
     SFX_SETTER(CommonArgs, a.verbosity = Verbosity::QUIET; return true;)},
    {'v', "--verbose", nullptr, ValueKind::FLAG,
     "more detail, such as each file as it is packaged, checked or extracted; the later of -q and -v counts",
     SFX_SETTER(CommonArgs, a.verbosity = Verbosity::VERBOSE; return true;)},
    {'h', "--help", nullptr, ValueKind::FLAG, "this help", nullptr},
};
const size_t kCommonOptionCount = sizeof kCommonOptions / sizeof kCommonOptions[0];

namespace {

// The help column: option tags up to this width share a line with their
// description.
const size_t HELP_TAG_WIDTH = 24;
const size_t HELP_WIDTH = 79;

struct Row {
    // Null means that no row matched; callers test this before they use the row.
    const OptionRow* row = nullptr;
    // Tells Set which struct the row's setter expects.
    bool common = false;
};

Row FindLong(const CommandEntry& c, const std::string& name) {
    Row r;
    // The command's own rows come first and the common ones are tried only when none matched, so a
    // command can replace a common option by using its name. There is no break: of two command
    // rows with one name the later wins.
    for (size_t i = 0; i < c.optionCount; ++i)
        if (name == c.options[i].longName) r.row = &c.options[i];
    for (size_t i = 0; r.row == nullptr && i < kCommonOptionCount; ++i)
        if (name == kCommonOptions[i].longName) r.row = &kCommonOptions[i], r.common = true;
    return r;
}

Row FindShort(const CommandEntry& c, char letter) {
    Row r;
    // Same order of search as in FindLong, so a command's letter hides the same letter among the
    // common options.
    for (size_t i = 0; i < c.optionCount; ++i)
        if (c.options[i].shortName == letter) r.row = &c.options[i];
    for (size_t i = 0; r.row == nullptr && i < kCommonOptionCount; ++i)
        if (kCommonOptions[i].shortName == letter) r.row = &kCommonOptions[i], r.common = true;
    return r;
}

std::string UnknownOption(const CommandEntry& c, const std::string& word) {
    std::vector<std::string> names;
    for (size_t i = 0; i < c.optionCount; ++i) names.push_back(c.options[i].longName);
    for (size_t i = 0; i < kCommonOptionCount; ++i) names.push_back(kCommonOptions[i].longName);
    // Only long names are candidates, so a word such as "-x" gets no suggestion. The length test
    // comes first and also covers the read of word[1].
    std::string near = word.size() > 2 && word[1] == '-' ? Closest(word, names) : std::string();
    return "unknown option " + word + (near.empty() ? "" : " (did you mean " + near + "?)");
}

bool IsHelp(const std::string& w) { return w == "-h" || w == "--help"; }

}  // namespace

std::string ChoiceList(const char* const* choices) {
    std::string all;
    // The separator is chosen by looking one entry ahead: when the next is the closing null, this
    // one is the last and gets " or ". Three entries give "a, b or c", two give "a or b", one
    // stands alone.
    for (const char* const* c = choices; *c; ++c) all += std::string(c == choices ? "" : c[1] ? ", " : " or ") + *c;
    return all;
}

// Used by the help and by the "needs a value" messages, so both spell an option alike. Without a
// short name the tag begins with the long one: "--jobs N".
std::string OptionTag(const OptionRow& o) {
    std::string tag;
    if (o.shortName) tag = std::string("-") + o.shortName + ", ";
    tag += o.longName;
    if (o.valueName) tag += std::string(" ") + o.valueName;
    return tag;
}

namespace {

// One pass over a command's words: options set as they come, operands
// given to the command's operand rows in order.
class Parser {
public:
    // The table and the words are kept by reference and must outlive the parser.
    Parser(const CommandEntry& c, const std::vector<std::string>& words, void* args, CommonArgs* common,
           std::string* error)
        : c_(c), words_(words), args_(args), common_(common), error_(error) {}

    bool Run() {
        bool optionsEnded = false;
        // The index is a member because NextWord moves it on when an option takes the following
        // word as its value.
        for (i_ = 0; i_ < words_.size(); ++i_) {
            const std::string& w = words_[i_];
            // Only the first "--" is dropped; after it a second one is an ordinary operand.
            if (!optionsEnded && w == "--") {
                optionsEnded = true;
                continue;
            }
            // The size test sends an empty word and a lone "-" to the operands, and it must stay
            // ahead of the reads of w[0] and w[1].
            bool ok = optionsEnded || w.size() < 2 || w[0] != '-' ? Operand(w) : w[1] == '-' ? Long(w) : Shorts(w);
            // The first refusal ends the parse; values stored by earlier words stay in the
            // structs.
            if (!ok) return false;
        }
        return RequiredOperandsGiven();
    }

private:
    bool Set(const Row& r, const std::string& value) {
        // The setter casts the void pointer to its own struct type without a check, so handing it
        // the other struct would write through the wrong type.
        return r.row->set(*r.row, r.common ? (void*)common_ : args_, value, error_);
    }

    // The option's value from the next word; false when there is none.
    bool NextWord(const std::string& spelled, const OptionRow& option, std::string* value) {
        // The next word is taken whatever it looks like: "-o -q" stores "-q" as the value. Moving
        // i_ here keeps Run from reading the word again as an operand.
        if (i_ + 1 < words_.size()) {
            *value = words_[++i_];
            return true;
        }
        *error_ = spelled + " needs a value: " + OptionTag(option);
        return false;
    }

    bool Operand(const std::string& w) {
        if (operand_ >= c_.operandCount) {
            if (c_.operandCount == 0) *error_ = "no arguments are taken, \"" + w + "\" is one too many";
            else
                *error_ = std::string("one ") + c_.operands[c_.operandCount - 1].noun + " only: \"" + w +
                          "\" is one too many";
            return false;
        }
        const OperandRow& row = c_.operands[operand_];
        if (!row.set(args_, w, error_)) return false;
        // A repeatable row stays current and takes all further operands, so a row after it would
        // never be reached. That is why only the last may be repeatable.
        if (row.repeatable) repeatedOnce_ = true;
        else ++operand_;
        return true;
    }

    // "--opt VALUE", "--opt=VALUE" or a flag.
    bool Long(const std::string& w) {
        // Only the first '=' splits, so a value may hold more of them: "--version-info=A=B" gives
        // the name "--version-info" and the value "A=B". Without '=' the name is the whole word.
        size_t eq = w.find('=');
        std::string name = w.substr(0, eq);
        Row r = FindLong(c_, name);
        if (r.row == nullptr) {
            *error_ = UnknownOption(c_, name);
            return false;
        }
        std::string value;
        // A missing valueName, not the row's kind, makes an option a flag here.
        if (r.row->valueName == nullptr) {
            if (eq != std::string::npos) {
                *error_ = name + " takes no value";
                return false;
            }
        } else if (eq != std::string::npos) {
            // May be empty, as in "--product="; whether that is allowed is up to the setter.
            value = w.substr(eq + 1);
        } else if (!NextWord(name, *r.row, &value)) {
            return false;
        }
        return Set(r, value);
    }

    // Short options: "-o VALUE", "-oVALUE" (and "-o=VALUE", as the tool
    // took it before), or flags one after the other ("-qf").
    bool Shorts(const std::string& w) {
        for (size_t k = 1; k < w.size(); ++k) {
            Row r = FindShort(c_, w[k]);
            std::string spelled = std::string("-") + w[k];
            if (r.row == nullptr) {
                *error_ = UnknownOption(c_, k == 1 && w.size() == 2 ? w : spelled);
                return false;
            }
            // Flags let the loop go on to the next letter, while an option with a value uses up
            // the rest of the word: "-qofile" sets q, then gives o the value "file".
            if (r.row->valueName == nullptr) {
                if (!Set(r, std::string())) return false;
                continue;
            }
            std::string value;
            // One '=' right after the letter is skipped: "-o=x" gives "x", and "-o==x" gives "=x".
            if (k + 1 < w.size()) value = w.substr(w[k + 1] == '=' ? k + 2 : k + 1);
            else if (!NextWord(spelled, *r.row, &value)) return false;
            return Set(r, value);
        }
        return true;
    }

    bool RequiredOperandsGiven() {
        for (size_t k = operand_; k < c_.operandCount; ++k) {
            // A repeatable row is still current after it has taken words, so operand_ alone cannot
            // show that it was served; repeatedOnce_ does. The first required row left over is the
            // one named.
            if (c_.operands[k].required && !(k == operand_ && repeatedOnce_)) {
                *error_ = std::string("no ") + c_.operands[k].noun + " named";
                return false;
            }
        }
        return true;
    }

    const CommandEntry& c_;
    const std::vector<std::string>& words_;
    void* args_;
    CommonArgs* common_;
    std::string* error_;
    size_t i_ = 0;               // the word being read
    size_t operand_ = 0;         // the operand row the next operand goes to
    bool repeatedOnce_ = false;  // the current (repeatable) operand has a word
};

}  // namespace

ParseResult ParseCommandLine(const CommandEntry& c, const std::vector<std::string>& words, void* args,
                             CommonArgs* common, std::string* error) {
    // Looking for help before any setter runs lets it win over errors elsewhere: "--bogus --help"
    // gives HELP, not a usage error.
    for (const std::string& w : words) {
        if (w == "--") break;
        if (IsHelp(w)) return ParseResult::HELP;
    }
    return Parser(c, words, args, common, error).Run() ? ParseResult::OK : ParseResult::USAGE_ERROR;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        // Runs of separators count as one, so no empty words come out. A tab is no separator and
        // stays inside its word.
        size_t start = text.find_first_not_of(" \n", at);
        if (start == std::string::npos) break;
        size_t end = text.find_first_of(" \n", start);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

std::string Wrap(const std::string& text, size_t column, size_t indent, size_t width) {
    std::string out;
    bool first = true;
    for (const std::string& word : Words(text)) {
        size_t n = word.size();
        if (!first) {
            // The 1 is the blank before the word, and a line may fill the width exactly: at column
            // 70 with width 79 a word of 8 stays, one of 9 moves down. A word longer than a line
            // is not split.
            if (column + 1 + n > width) {
                out += "\n" + std::string(indent, ' ');
                column = indent;
            } else {
                out += ' ';
                ++column;
            }
        }
        out += word;
        column += n;
        first = false;
    }
    return out;
}

std::string CommandHelpText(const CommandEntry& c) {
    std::string out = std::string("usage: sfxpack ") + c.synopsis + "\n\n" + c.description;
    out += "\noptions:\n";
    auto add = [&](const OptionRow& o) {
        std::string tag = "  " + OptionTag(o);
        std::string help = o.choices ? ChoiceList(o.choices) + ": " + o.help : std::string(o.help);
        // The tag includes its two leading blanks. "  -o, --output FILE" has 19 characters and is
        // padded with 7 to column 26; "  --version-info NAME=VALUE" has 27, so its description
        // starts on the next line, at the same column.
        if (tag.size() > HELP_TAG_WIDTH) {
            out += tag + "\n" + std::string(HELP_TAG_WIDTH + 2, ' ');
        } else {
            out += tag + std::string(HELP_TAG_WIDTH + 2 - tag.size(), ' ');
        }
        out += Wrap(help, HELP_TAG_WIDTH + 2, HELP_TAG_WIDTH + 2, HELP_WIDTH) + "\n";
    };
    for (size_t i = 0; i < c.optionCount; ++i) add(c.options[i]);
    for (size_t i = 0; i < kCommonOptionCount; ++i) add(kCommonOptions[i]);
    // "--" has no row, so its line is put together by hand: 4 characters and 22 blanks reach the
    // same column 26.
    out += "  --" + std::string(HELP_TAG_WIDTH - 2, ' ') +
           Wrap("ends the options: every word after it is an operand, even one that begins with a dash",
                HELP_TAG_WIDTH + 2, HELP_TAG_WIDTH + 2, HELP_WIDTH) +
           "\n";
    if (c.notes) out += std::string("\n") + c.notes;
    return out;
}

std::string Closest(const std::string& word, const std::vector<std::string>& names) {
    // A unique name that the word begins (an abbreviation), else the one
    // within two edits (a typing error).
    std::string prefixed, best;
    int prefixes = 0;
    // One more than the largest distance accepted, as the test below is a strict less-than; that
    // also keeps the earlier name on a tie.
    size_t bestDistance = 3;
    for (const std::string& n : names) {
        if (n.compare(0, word.size(), word) == 0) {
            prefixed = n;
            ++prefixes;
        }
        // Edit distance with a single row: after round i, row[j] is the number of insertions,
        // deletions and replacements between the first i letters of the word and the first j of
        // the name.
        std::vector<size_t> row(n.size() + 1);
        for (size_t j = 0; j <= n.size(); ++j) row[j] = j;
        for (size_t i = 1; i <= word.size(); ++i) {
            // Keeps the previous round's value one column to the left, which row[j - 1] has
            // already lost by the time it is needed.
            size_t diagonal = row[0];
            row[0] = i;
            for (size_t j = 1; j <= n.size(); ++j) {
                size_t up = row[j];
                size_t cost = word[i - 1] == n[j - 1] ? 0 : 1;
                row[j] = std::min(std::min(row[j] + 1, row[j - 1] + 1), diagonal + cost);
                diagonal = up;
            }
        }
        if (row[n.size()] < bestDistance) {
            bestDistance = row[n.size()];
            best = n;
        }
    }
    // "--exec" begins only --execution-level of build and finds it although it is far more than
    // two edits away. "--pass" begins two names there, so only the distance could decide, and none
    // is near enough.
    if (prefixes == 1) return prefixed;
    return best;
}

bool SetNumber(const OptionRow& o, const std::string& v, long lo, long hi, int* out, std::string* error) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would look
    // like a bad number.
    errno = 0;
    long n = v.empty() ? 0 : std::strtol(v.c_str(), &end, 10);
    // The empty test must come first: end is still null then and *end would be read through it.
    // The *end test refuses "12x" and words without digits. The caller's limits must fit an int,
    // as the result is narrowed to one.
    if (v.empty() || errno != 0 || *end != '\0' || n < lo || n > hi) {
        *error = std::string(o.longName) + " needs a number from " + std::to_string(lo) + " to " +
                 std::to_string(hi) + ", not \"" + v + "\"";
        return false;
    }
    *out = (int)n;
    return true;
}

bool SetNonEmpty(const OptionRow& o, const std::string& v, std::string* out, std::string* error) {
    // The parser lets "--output=" through with an empty value, so it is refused here.
    if (v.empty()) {
        *error = std::string(o.longName) + " needs a value: " + OptionTag(o);
        return false;
    }
    *out = v;
    return true;
}

bool SetChoice(const OptionRow& o, const std::string& v, std::string* out, std::string* error) {
    // The match is exact, including case. The row must have a choices list, as it is walked
    // without a null test.
    for (const char* const* c = o.choices; *c; ++c) {
        if (v == *c) {
            *out = v;
            return true;
        }
    }
    *error = std::string(o.longName) + " needs " + ChoiceList(o.choices) + ", not \"" + v + "\"";
    return false;
}

}  // namespace sfxpack
