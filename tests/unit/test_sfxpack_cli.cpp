// SPDX-License-Identifier: Zlib
// The command line: the parser on a table of its own, and the command tables
// against what is made from them: every option is taken by the real binary,
// shown by its help and the man page, and offered by the completions of
// bash, zsh and fish loaded in the real shells.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sfxpack/cli/cli_commands.h"
#include "sfxpack/cli/cli_docs.h"
#include "sfxpack/base/messages.h"
#include "sfxpack/cli/option_table.h"
#include "sfxpack/base/utf8.h"
#include "support/package_test_support.h"

using namespace package_test;
using namespace sfxpack;

namespace {

// ---- the parser, on a command of its own ------------------------------------------

struct TestArgs {
    std::string out, level, first;
    std::vector<std::string> rest;
    bool force = false, all = false;
    int number = 0;
};

const OptionRow kTestOptions[] = {
    {'o', "--output", "FILE", ValueKind::FILE, "out", SFX_SETTER(TestArgs, a.out = v; return true;)},
    {0, "--level", "N", ValueKind::TEXT, "n", SFX_SETTER(TestArgs, return SetNumber(opt, v, 0, 12, &a.number, e);)},
    {'f', "--force", nullptr, ValueKind::FLAG, "f", SFX_SETTER(TestArgs, a.force = true; return true;)},
    {'a', "--all", nullptr, ValueKind::FLAG, "a", SFX_SETTER(TestArgs, a.all = true; return true;)},
};
const OperandRow kTestOperands[] = {
    {"FIRST", "first thing", ValueKind::FILE, true, false, SFX_OPERAND(TestArgs, a.first = v; return true;)},
    {"REST", "rest", ValueKind::TEXT, false, true, SFX_OPERAND(TestArgs, a.rest.push_back(v); return true;)},
};
const CommandEntry kTestCommand = {"test", "test FIRST [REST...]", "s", "d\n", nullptr, kTestOptions, 4,
                                  kTestOperands, 2, nullptr};
const OperandRow kOneOperand[] = {
    {"PACKAGE", "package", ValueKind::FILE, true, false, SFX_OPERAND(TestArgs, a.first = v; return true;)},
};
const CommandEntry kOneCommand = {"one", "one PACKAGE", "s", "d\n", nullptr, nullptr, 0, kOneOperand, 1, nullptr};

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> w;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        w.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return w;
}

TEST(OptionParser, GnuConventions) {
    struct Case {
        const char* line;
        ParseResult result;
        const char* expect;  // "out|number|first|rest,...|flags" or the message
        Verbosity verbosity = Verbosity::NORMAL;
    } cases[] = {
        {"a -o x", ParseResult::OK, "x|0|a||"},
        {"a --output x", ParseResult::OK, "x|0|a||"},
        {"a --output=x", ParseResult::OK, "x|0|a||"},
        {"a -ox", ParseResult::OK, "x|0|a||"},
        {"a -o=x", ParseResult::OK, "x|0|a||"},
        {"--output= a", ParseResult::OK, "|0|a||"},
        {"a -o -f", ParseResult::OK, "-f|0|a||"},  // a value may begin with a dash
        {"-fa a", ParseResult::OK, "|0|a||fa"},
        {"-fo x a", ParseResult::OK, "x|0|a||f"},
        {"a b c --level 3", ParseResult::OK, "|3|a|b,c,|"},
        {"-- -f -o", ParseResult::OK, "|0|-f|-o,|"},
        {"a -- --", ParseResult::OK, "|0|a|--,|"},
        {"- -", ParseResult::OK, "|0|-|-,|"},
        {"a -q", ParseResult::OK, "|0|a||", Verbosity::QUIET},
        {"a -q --verbose", ParseResult::OK, "|0|a||", Verbosity::VERBOSE},
        {"a -v -q", ParseResult::OK, "|0|a||", Verbosity::QUIET},
        {"--frob --help", ParseResult::HELP, ""},
        {"a -h", ParseResult::HELP, ""},
        {"-- -h", ParseResult::OK, "|0|-h||"},
        {"", ParseResult::USAGE_ERROR, "no first thing named"},
        {"-f", ParseResult::USAGE_ERROR, "no first thing named"},
        {"a -o", ParseResult::USAGE_ERROR, "-o needs a value: -o, --output FILE"},
        {"a --output", ParseResult::USAGE_ERROR, "--output needs a value: -o, --output FILE"},
        {"a --force=yes", ParseResult::USAGE_ERROR, "--force takes no value"},
        {"a --level 13", ParseResult::USAGE_ERROR, "--level needs a number from 0 to 12, not \"13\""},
        {"a --level=3x", ParseResult::USAGE_ERROR, "--level needs a number from 0 to 12, not \"3x\""},
        {"a --ouptut x", ParseResult::USAGE_ERROR, "unknown option --ouptut (did you mean --output?)"},
        {"a --lev 3", ParseResult::USAGE_ERROR, "unknown option --lev (did you mean --level?)"},
        {"a --zzzzzz", ParseResult::USAGE_ERROR, "unknown option --zzzzzz"},
        {"a -x", ParseResult::USAGE_ERROR, "unknown option -x"},
        {"a -fx", ParseResult::USAGE_ERROR, "unknown option -x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TestArgs a;
        CommonArgs common;
        std::string error;
        ASSERT_EQ(c.result, ParseCommandLine(kTestCommand, Words(c.line), &a, &common, &error)) << error;
        if (c.result == ParseResult::USAGE_ERROR) {
            EXPECT_EQ(c.expect, error);
            continue;
        }
        if (c.result != ParseResult::OK) continue;
        std::string rest;
        for (const std::string& r : a.rest) rest += r + ",";
        std::string got = a.out + "|" + std::to_string(a.number) + "|" + a.first + "|" + rest + "|" +
                          (a.force ? "f" : "") + (a.all ? "a" : "");
        EXPECT_EQ(c.expect, got);
        EXPECT_EQ(c.verbosity, common.verbosity);
    }
    TestArgs a;
    CommonArgs common;
    std::string error;
    EXPECT_EQ(ParseResult::USAGE_ERROR, ParseCommandLine(kOneCommand, Words("a.exe b.exe"), &a, &common, &error));
    EXPECT_EQ("one package only: \"b.exe\" is one too many", error);
}

// ---- the command tables against the binary, its help and its man page ----------------

// A value each option takes, for the options whose values are checked.
std::string SampleValue(const OptionRow& o) {
    static const std::map<std::string, std::string> samples = {
        {"--level", "9"}, {"--jobs", "2"}, {"--codepage", "1250"}, {"--scramble-key", "0011223344556677"},
        {"--version-info", "ProductName=x"}, {"--language", "fr,en"},
    };
    if (o.choices) return o.choices[0];
    auto it = samples.find(o.longName);
    return it != samples.end() ? it->second : "x";
}

std::vector<const OptionRow*> OptionsOf(const CommandEntry& c) {
    std::vector<const OptionRow*> all;
    for (size_t i = 0; i < c.optionCount; ++i) all.push_back(&c.options[i]);
    for (size_t i = 0; i < kCommonOptionCount; ++i) all.push_back(&kCommonOptions[i]);
    return all;
}

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Every option of every command: the real binary takes it in each of its
// spellings (it stops at the missing operand, after the options), the
// command's help shows its tag, and the man page shows it.
TEST(OptionTable, EveryOptionIsTakenAndDocumented) {
    std::string man;
    ASSERT_EQ(0, RunShell(Sfxpack() + " --man | groff -man -rLL=300n -Tascii -P-cbou", &man));
    for (const CommandEntry* c : Commands()) {
        SCOPED_TRACE(c->name);
        std::string help, viaHelp;
        ASSERT_EQ(0, RunShell(Sfxpack() + " " + c->name + " --help", &help));
        ASSERT_EQ(0, RunShell(Sfxpack() + " help " + c->name, &viaHelp));
        EXPECT_EQ(help, viaHelp);
        EXPECT_TRUE(Has(man, std::string("sfxpack ") + c->name)) << c->name;
        bool needsOperand = c->operandCount > 0 && c->operands[0].required;
        for (const OptionRow* o : OptionsOf(*c)) {
            SCOPED_TRACE(o->longName);
            EXPECT_TRUE(Has(help, "  " + OptionTag(*o))) << help;
            EXPECT_TRUE(Has(man, OptionTag(*o)));
            if (!needsOperand || o->set == nullptr) continue;
            std::string value = o->valueName ? SampleValue(*o) : "";
            std::vector<std::string> spellings = {std::string(o->longName) + (o->valueName ? " " + Quote(value) : "")};
            if (o->valueName) spellings.push_back(std::string(o->longName) + "=" + Quote(value));
            if (o->shortName) spellings.push_back(std::string("-") + o->shortName + (o->valueName ? Quote(value) : ""));
            for (const std::string& s : spellings) {
                std::string out;
                // diff keeps diff(1)'s codes: 2 for every trouble, a usage error too.
                EXPECT_EQ(std::string(c->name) == "diff" ? 2 : 1, RunShell(Sfxpack() + " " + c->name + " " + s, &out));
                EXPECT_EQ(std::string("sfxpack: no ") + c->operands[0].noun + " named", out.substr(0, out.find('\n')))
                    << s;
            }
        }
    }
}

// The man page lints clean in groff and mandoc, sets its examples as
// examples, and breaks no word of the synopsis (nor any other).
TEST(OptionTable, ManPageLintsCleanWithExamplesAsExamples) {
    std::string out;
    ASSERT_EQ(0, RunShell(Sfxpack() + " --man | groff -man -ww -z", &out));
    EXPECT_EQ("", out);
    ASSERT_EQ(0, RunShell(Sfxpack() + " --man | mandoc -Tlint -W style", &out)) << out;
    EXPECT_EQ("", out);
    std::string roff = ManPage();
    size_t example = roff.find("osslsigncode sign \\-certs");
    ASSERT_NE(std::string::npos, example);
    EXPECT_LT(roff.rfind(".EX", example), example);
    EXPECT_GT(roff.find(".EE", example), example);
    EXPECT_LT(roff.rfind(".TP", example), roff.rfind(".EX", example));
    // At 40 columns most lines wrap. The synopsis breaks no word; elsewhere
    // only plain words may be hyphenated, never a name, option or number.
    ASSERT_EQ(0, RunShell(Sfxpack() + " --man | groff -man -rLL=40n -Tutf8 -P-cbou", &out));
    const std::string hyphen = "\xE2\x80\x90";
    bool inSynopsis = false;
    std::string previous;
    for (size_t at = 0; at < out.size();) {
        size_t eol = out.find('\n', at);
        std::string line = out.substr(at, eol - at);
        at = eol + 1;
        if (line == "SYNOPSIS" || line == "DESCRIPTION") inSynopsis = line == "SYNOPSIS";
        if (previous.size() > hyphen.size() && previous.compare(previous.size() - hyphen.size(), hyphen.size(), hyphen) == 0) {
            EXPECT_FALSE(inSynopsis) << previous;
            std::string head = previous.substr(previous.rfind(' ') + 1);
            head.erase(head.size() - hyphen.size());
            head.erase(0, head.find_first_not_of("(\"'"));
            std::string tail = line.substr(line.find_first_not_of(' '));
            tail = tail.substr(0, tail.find_first_of(" ,.;:)\""));
            // A plain word: letters (a capital only first) and apostrophes.
            std::string word = head + tail;
            for (size_t i = 0; i < word.size(); ++i)
                EXPECT_TRUE(std::islower((unsigned char)word[i]) || word[i] == '\'' ||
                            (i == 0 && std::isupper((unsigned char)word[i])))
                    << head << "-" << tail;
        }
        previous = line;
    }
    EXPECT_TRUE(Has(out, "[OPTIONS]"));
}

// Blanks, tabs and line ends as one blank each.
std::string Collapsed(const std::string& s) {
    std::string out;
    for (char c : s) {
        bool blank = c == ' ' || c == '\t' || c == '\n';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    return out;
}

// The texts a reader sees in the README's section on running a package, in
// order: headings, paragraphs, the table cells below each header, and the
// example lines, without Markdown's marks.
std::vector<std::string> ReadmeTexts(const std::string& md) {
    std::vector<std::string> texts, lines;
    for (size_t at = 0; at < md.size();) {
        size_t eol = md.find('\n', at);
        if (eol == std::string::npos) eol = md.size();
        lines.push_back(md.substr(at, eol - at));
        at = eol + 1;
    }
    auto plain = [](std::string t) {
        std::string out;
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '`') continue;
            if (t.compare(i, 2, "**") == 0) {
                ++i;
                continue;
            }
            out += t[i];
        }
        return Collapsed(out);
    };
    std::string para;
    bool code = false, tableHead = false;
    for (const std::string& line : lines) {
        if (line.compare(0, 3, "```") == 0) {
            code = !code;
            continue;
        }
        if (code) {
            texts.push_back(line);
            continue;
        }
        bool row = line.compare(0, 1, "|") == 0, blank = line.empty();
        if ((row || blank || line.compare(0, 4, "### ") == 0) && !para.empty()) {
            texts.push_back(plain(para));
            para.clear();
        }
        if (line.compare(0, 4, "### ") == 0) {
            texts.push_back(line.substr(4));
        } else if (row) {
            if (!tableHead) {
                tableHead = true;  // the heading row, then the bars row
                continue;
            }
            if (line.find("---") != std::string::npos) continue;
            for (size_t at = 1, bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
                texts.push_back(plain(line.substr(at, bar - at)));
        } else if (!blank) {
            para += " " + line;
        }
        if (!row) tableHead = false;
    }
    if (!para.empty()) texts.push_back(plain(para));
    return texts;
}

// The man page's RUNNING A PACKAGE is the README's section on running a
// package: every text of the section stands in the formatted page, in the
// same order. Every exit code the stub reports stands in both and in
// build's help.
TEST(OptionTable, ManPageRunsAPackageAsTheReadmeSays) {
    std::string readme = ReadBytes(std::string(std::getenv("SFX_SOURCE_DIR")) + "/README.md");
    const std::string beginMark = "sfxpack --man is built from this text. -->\n";
    size_t begin = readme.find(beginMark), end = readme.find("<!-- End of the man page's RUNNING A PACKAGE. -->");
    ASSERT_NE(std::string::npos, begin);
    ASSERT_NE(std::string::npos, end);
    std::string section = readme.substr(begin + beginMark.size(), end - begin - beginMark.size());
    std::string man;
    ASSERT_EQ(0, RunShell(Sfxpack() + " --man | groff -man -rLL=2000n -rHY=0 -Tutf8 -P-cbou", &man));
    size_t from = man.find("\nRUNNING A PACKAGE\n"), to = man.find("\nEXIT STATUS\n");
    ASSERT_NE(std::string::npos, from);
    ASSERT_LT(from, to);
    std::string page = Collapsed(man.substr(from, to - from));
    std::vector<std::string> texts = ReadmeTexts(section);
    EXPECT_GT(texts.size(), 30u);
    size_t at = 0;
    for (const std::string& t : texts) {
        std::string want = Collapsed(t);
        if (want.empty() || want == " ") continue;
        if (want.front() == ' ') want.erase(0, 1);
        if (!want.empty() && want.back() == ' ') want.pop_back();
        size_t found = page.find(want, at);
        EXPECT_NE(std::string::npos, found) << "not in the man page, or out of order: " << want;
        if (found != std::string::npos) at = found + want.size();
    }
    std::string help;
    ASSERT_EQ(0, RunShell(Sfxpack() + " build --help", &help));
    for (const char* code : {"1602", "86", "1392", "1603", "3010", "193"}) {
        EXPECT_TRUE(Has(section, code)) << code;
        EXPECT_TRUE(Has(page, code)) << code;
        if (std::string(code) != "3010") {
            EXPECT_TRUE(Has(help, code)) << code;
        }
    }
}

// ---- the completions in the real shells ------------------------------------------------

using Offered = std::map<std::string, std::set<std::string>>;

// Each line completed by `shell` with the script sfxpack writes for it, in
// a folder that holds one file and one folder. "zsh" loads it from $fpath,
// "zsh sourced" sources it after compinit.
Offered Complete(const std::string& shell, const std::vector<std::string>& lines) {
    ScratchDir dir;
    std::string support = std::string(std::getenv("SFX_SOURCE_DIR")) + "/tests/unit/support/";
    const bool zsh = shell.compare(0, 3, "zsh") == 0;
    const std::string name = zsh ? "zsh" : shell;
    std::string script = shell == "zsh" ? dir / "fpath/_sfxpack" : dir / ("script." + name);
    WriteBytes(dir / "work/afile.exe", "x");
    std::filesystem::create_directories(dir / "work/adir");
    WriteBytes(script, CompletionScript(name));
    std::string run = shell == "bash" ? "bash " + Quote(support + "complete.bash") + " " + Quote(script)
                      : zsh ? "zsh -f " + Quote(support + "complete.zsh") + " " +
                                  Quote(shell == "zsh" ? dir / "fpath" : script)
                            : "fish --no-config " + Quote(support + "complete.fish") + " " + Quote(script);
    for (const std::string& l : lines) run += " " + Quote(l);
    std::string out;
    EXPECT_EQ(0, RunShell("cd " + Quote(dir / "work") + " && timeout 120 " + run, &out)) << out;
    Offered offered;
    std::string current;
    for (size_t at = 0; at < out.size();) {
        size_t eol = out.find('\n', at);
        if (eol == std::string::npos) eol = out.size();
        std::string line = out.substr(at, eol - at);
        at = eol + 1;
        if (line.compare(0, 3, "== ") == 0) {
            current = line.substr(3);
            offered[current];
        } else if (!line.empty()) {
            if (line.back() == '/') line.pop_back();  // fish marks folders
            // fish answers "--opt=va" with the whole word
            if (line.compare(0, 2, "--") == 0 && line.find('=') != std::string::npos) line.erase(0, line.find('=') + 1);
            offered[current].insert(line);
        }
    }
    return offered;
}

TEST(OptionTable, CompletionsOfferEveryCommandOptionAndValue) {
    std::vector<std::string> lines = {"sfxpack ", "sfxpack --completion ", "sfxpack build --execution-level=as"};
    std::set<std::string> commands;
    for (const CommandEntry* c : Commands()) {
        commands.insert(c->name);
        lines.push_back(std::string("sfxpack ") + c->name + " -");
        lines.push_back(std::string("sfxpack ") + c->name + " ");
        for (const OptionRow* o : OptionsOf(*c))
            if (o->valueName) lines.push_back(std::string("sfxpack ") + c->name + " " + o->longName + " ");
    }
    for (const char* shell : {"bash", "zsh", "zsh sourced", "fish"}) {
        SCOPED_TRACE(shell);
        Offered offered = Complete(shell, lines);
        EXPECT_EQ(commands, offered["sfxpack "]);
        EXPECT_EQ((std::set<std::string>{"bash", "zsh", "fish"}), offered["sfxpack --completion "]);
        EXPECT_EQ((std::set<std::string>{"asInvoker"}), offered["sfxpack build --execution-level=as"]);
        const std::set<std::string> files = {"afile.exe", "adir"}, dirs = {"adir"}, none;
        for (const CommandEntry* c : Commands()) {
            SCOPED_TRACE(c->name);
            const std::set<std::string>& options = offered[std::string("sfxpack ") + c->name + " -"];
            for (const OptionRow* o : OptionsOf(*c)) {
                SCOPED_TRACE(o->longName);
                EXPECT_EQ(1u, options.count(o->longName));
                if (o->shortName) {
                    EXPECT_EQ(1u, options.count(std::string("-") + o->shortName));
                }
                if (!o->valueName) continue;
                const std::set<std::string>& values = offered[std::string("sfxpack ") + c->name + " " + o->longName + " "];
                if (o->kind == ValueKind::CHOICE) {
                    std::set<std::string> choices;
                    for (const char* const* ch = o->choices; *ch; ++ch) choices.insert(*ch);
                    EXPECT_EQ(choices, values);
                } else if (o->suggestions) {  // --codepage's code pages, --version-info's NAME=
                    std::set<std::string> suggested;
                    for (const char* const* w = o->suggestions; *w; ++w) suggested.insert(*w);
                    EXPECT_EQ(suggested, values);
                } else {
                    EXPECT_EQ(o->kind == ValueKind::FILE ? files : o->kind == ValueKind::DIRECTORY ? dirs : none, values);
                }
            }
            const std::set<std::string>& operand = offered[std::string("sfxpack ") + c->name + " "];
            ValueKind kind = c->operandCount ? c->operands[0].kind : ValueKind::TEXT;
            if (kind == ValueKind::TEXT) {  // nothing to offer (zsh offers the options then)
                EXPECT_EQ(0u, operand.count("afile.exe") + operand.count("adir"));
            } else {
                EXPECT_EQ(kind == ValueKind::FILE ? files : kind == ValueKind::DIRECTORY ? dirs : commands, operand);
            }
        }
    }
}

// ---- the tool's own conventions ---------------------------------------------------------

// --version, "--" before a name that begins with a dash, and -q / -v on
// every command, each with what it changes.
TEST(Cli, VersionDoubleDashQuietAndVerbose) {
    ScratchDir dir;
    WriteBytes(dir / "-src/SETUP.EXE", "MZ");
    WriteBytes(dir / "-src/sub/b.txt", "bb");
    std::string cd = "cd " + Quote(dir.path()) + " && SOURCE_DATE_EPOCH=1000000000 " + Sfxpack();
    std::string out;
    ASSERT_EQ(0, RunShell(cd + " build -o p.exe --run SETUP.EXE -- -src", &out)) << out;
    struct Case {
        const char* args;
        const char* exact;     // the whole output, when given
        const char* contains;  // else a part of it
    } cases[] = {
        {"--version", "sfxpack " SFXPACK_VERSION "\n", nullptr},
        {"version", "sfxpack " SFXPACK_VERSION "\n", nullptr},
        {"build -q -o q.exe -- -src", "", nullptr},
        {"build -v -o v.exe -- -src",
         nullptr, "         2  2001-09-09 01:46:40  sub\\b.txt\n"},
        {"build -o n.exe -- -src", nullptr, "sfxpack: n.exe: 2 files, 4 bytes in, "},
        {"info -q p.exe", nullptr, "recordCount:  2\n"},
        {"info -v p.exe", nullptr, "records end:  at file offset "},
        {"list -v p.exe", nullptr, "    offset       size"},
        {"verify -q p.exe", "", nullptr},
        {"verify p.exe", "p.exe: OK, 2 records; stub: built-in, sfxpack " SFXPACK_VERSION "\n", nullptr},
        {"verify -v p.exe", "record 1 (SETUP.EXE): ok\nrecord 2 (sub\\b.txt): ok\np.exe: OK, 2 records; stub: built-in, sfxpack " SFXPACK_VERSION "\n", nullptr},
        {"extract -q p.exe -C q", "", nullptr},
        {"extract -v p.exe -C v", "v/SETUP.EXE\nv/sub/b.txt\nsfxpack: p.exe: 2 files, 4 bytes extracted into v\n",
         nullptr},
        {"help -q build", nullptr, "usage: sfxpack build"},
        {"version -v", "sfxpack " SFXPACK_VERSION "\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(0, RunShell(cd + " " + c.args, &out)) << out;
        if (c.exact) {
            EXPECT_EQ(c.exact, out);
        } else {
            EXPECT_TRUE(Has(out, c.contains)) << out;
        }
    }
    ASSERT_EQ(0, RunShell(cd + " list -q p.exe", &out));
    EXPECT_FALSE(Has(out, "stored name ->")) << out;  // no header line
    EXPECT_TRUE(Has(out, "SETUP.EXE -> . | SETUP.EXE")) << out;
}

// Every command's standard output, checked at the end as GNU tools check it:
// onto /dev/full, and onto a full disk (a small tmpfs, which needs root)
// where an output longer than the stream's buffer fails midway, each
// command exits 3 (diff 2, its "trouble") and says why, where before it said
// nothing and exited 0 with its output cut off. Onto /dev/null each works.
TEST(Cli, WriteErrorsOnStandardOutputAreIoFailures) {
    ScratchDir dir;
    std::string cd = "cd " + Quote(dir.path()) + " && ";
    for (int i = 0; i < 400; ++i) WriteBytes(dir / ("src/file-" + std::to_string(i) + ".txt"), "text");
    std::string out;
    ASSERT_EQ(0, RunShell(cd + Sfxpack() + " build src -o p.exe -q && cp p.exe q.exe", &out)) << out;
    struct Row {
        const char* args;
        int exitCode;
    } rows[] = {
        {"--help", 3}, {"--version", 3}, {"--man", 3}, {"--completion zsh", 3}, {"help build", 3},
        {"build --help", 3}, {"version", 3}, {"build src -o x.exe --dry-run -q", 3}, {"info p.exe", 3},
        {"info --json p.exe", 3}, {"list p.exe", 3}, {"list --json p.exe", 3}, {"verify p.exe", 3},
        {"verify --json p.exe", 3}, {"extract p.exe --stdout -q", 3}, {"diff p.exe q.exe", 2},
        {"diff --json p.exe q.exe", 2},
    };
    std::string disk = dir / "disk";
    std::filesystem::create_directories(disk);
    std::vector<std::string> targets = {"/dev/full"};
    bool mounted = RunShell("mount -t tmpfs -o size=64k sfxpack-test " + Quote(disk), &out) == 0;
    if (mounted) {
        (void)RunShell("head -c 100000 /dev/zero > " + Quote(disk + "/filler"));  // fills it, and fails
        targets.push_back(disk + "/out");
    } else {
        std::printf("no full disk to write to (a tmpfs needs root): %s\n", out.c_str());
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(r.args);
        EXPECT_EQ(0, RunShell(cd + Sfxpack() + " " + r.args + " >/dev/null", &out)) << out;
        for (const std::string& target : targets) {
            SCOPED_TRACE(target);
            EXPECT_EQ(r.exitCode, RunShell(cd + Sfxpack() + " " + r.args + " >" + Quote(target), &out)) << out;
            EXPECT_TRUE(Has(out, ": No space left on device\n")) << out;
        }
    }
    if (mounted) (void)RunShell("umount " + Quote(disk));
}

// verify takes several packages, as sha256sum -c takes several files: each
// reported as if alone, the later ones also after a failure, the exit code
// the worst of theirs; --json an array of the objects. It refused a second.
TEST(Cli, VerifyChecksSeveralPackages) {
    ScratchDir dir;
    std::string cd = "cd " + Quote(dir.path()) + " && " + Sfxpack() + " ", out;
    WriteBytes(dir / "src/a.txt", "alpha");
    ASSERT_EQ(0, RunShell(cd + "build src -o a.exe -q && " + Sfxpack() + " build src -o b.exe -q", &out)) << out;
    WriteBytes(dir / "g.exe", "garbage");
    struct Row {
        const char* args;
        int exitCode;
        const char* out;  // the whole of stdout
        const char* err;  // a part of stderr ("" for none at all)
    } rows[] = {
        {"verify a.exe b.exe", 0,
         "a.exe: OK, 1 record; stub: built-in, sfxpack " SFXPACK_VERSION "\nb.exe: OK, 1 record; stub: built-in, "
         "sfxpack " SFXPACK_VERSION "\n",
         ""},
        {"verify -q g.exe a.exe", 2, "", "g.exe: not a Windows program (no PE header)"},
        {"verify -q missing.exe g.exe b.exe", 3, "", "missing.exe: No such file or directory"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.args);
        EXPECT_EQ(r.exitCode, RunShell(cd + r.args + " >" + Quote(dir / "out") + " 2>" + Quote(dir / "err")));
        EXPECT_EQ(r.out, ReadBytes(dir / "out"));
        std::string err = ReadBytes(dir / "err");
        if (*r.err) EXPECT_TRUE(Has(err, r.err)) << err;
        else EXPECT_EQ("", err);
    }
    EXPECT_EQ(3, RunShell(cd + "verify --json a.exe missing.exe g.exe >" + Quote(dir / "v.json"), &out));
    ASSERT_EQ(0, RunShell("python3 -c 'import json,sys; print([(d[\"package\"], d[\"ok\"]) for d in "
                          "json.load(open(sys.argv[1]))])' " + Quote(dir / "v.json"),
                          &out))
        << ReadBytes(dir / "v.json");
    EXPECT_EQ("[('a.exe', True), ('g.exe', False)]\n", out);
}

// info and verify --json: JSON that Python's json module reads, in the
// documented shape; each problem an object with the record's index, its
// stored name and the message (null, null for the package as a whole); the
// document also for a damaged package (exit 2), none for a file that cannot
// be read (exit 3, nothing on stdout).
TEST(Cli, JsonOfInfoAndVerify) {
    ScratchDir dir;
    WriteBytes(dir / "src/a.txt", "alpha");
    WriteBytes(dir / "src/b.txt", "beta");
    std::string cd = "cd " + Quote(dir.path()) + " && " + Sfxpack();
    std::string out;
    ASSERT_EQ(0, RunShell(cd + " build src -o p.exe -q --run a.txt", &out)) << out;
    const std::string read =
        " | python3 -c 'import json, sys; d = json.load(sys.stdin); "
        "print(d.get(\"ok\"), d.get(\"records\"), d.get(\"recordsRead\"), "
        "(d.get(\"descriptor\") or {}).get(\"command\"), "
        "[(p[\"record\"], p[\"name\"], p[\"message\"]) for p in d[\"problems\"]])'";
    ASSERT_EQ(0, RunShell(cd + " verify --json p.exe" + read, &out)) << out;
    EXPECT_EQ("True 2 None None []\n", out);
    ASSERT_EQ(0, RunShell(cd + " info --json p.exe" + read, &out)) << out;
    EXPECT_EQ("None None 2 a.txt []\n", out);
    // Cut short: the package as a whole and the second record are wrong.
    std::string bytes = ReadBytes(dir / "p.exe");
    WriteBytes(dir / "short.exe", bytes.substr(0, bytes.size() - 3));
    ASSERT_EQ(0, RunShell(cd + " verify --json short.exe >v.json; echo $? >rc; " + "cat v.json" + read, &out)) << out;
    EXPECT_EQ("2\n", ReadBytes(dir / "rc"));
    const std::string whole = "(None, None, 'the file is " + std::to_string(bytes.size() - 3) +
                              " bytes, shorter than packageSize " + std::to_string(bytes.size()) + "')";
    EXPECT_EQ(0u, out.find("False 1 None None [" + whole + ", (2, 'b.txt', 'dataSize ")) << out;
    EXPECT_TRUE(Has(out, " reaches past the end of the file')]\n")) << out;
    ASSERT_EQ(0, RunShell(cd + " info --json short.exe >i.json; echo $? >rc; " + "cat i.json" + read, &out)) << out;
    EXPECT_EQ("2\n", ReadBytes(dir / "rc"));
    EXPECT_EQ(0u, out.find("None None 1 a.txt [" + whole + ", (2, 'b.txt', 'dataSize ")) << out;
    // No document for what is no file; the message on stderr only.
    ASSERT_EQ(3, RunShell(cd + " verify --json missing.exe 2>/dev/null", &out));
    EXPECT_EQ("", out);
    WriteBytes(dir / "g.exe", "x");
    ASSERT_EQ(0, RunShell(cd + " info --json g.exe" + read, &out));
    EXPECT_EQ("None None None None [(None, None, 'not a Windows program (no PE header)')]\n", out);
}

TEST(Messages, NamesShownWithoutControlsOrBrokenBytes) {
    struct Case {
        const char* name;
        const char* shown;
        bool utf8;
    } cases[] = {
        {"plain.txt", "plain.txt", true},
        {"Configuración ñ 日本", "Configuración ñ 日本", true},
        {"new\nline", "new\\x0Aline", true},
        {"tab\there\x1b[2J", "tab\\x09here\\x1B[2J", true},
        {"del\x7f", "del\\x7F", true},
        {"c1\xc2\x85x", "c1\\xC2\\x85x", true},              // NEL, a C1 control
        {"latin1 \xe9t\xe9", "latin1 \\xE9t\\xE9", false},     // not UTF-8
        {"cut \xe6\x97", "cut \\xE6\\x97", false},             // a sequence cut short
        {"overlong \xc0\xaf", "overlong \\xC0\\xAF", false},
        {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.shown, Shown(c.name));
        EXPECT_EQ(c.utf8, IsUtf8(c.name));
    }
    EXPECT_EQ("1 file", Count(1, "file", "files"));
    EXPECT_EQ("0 files", Count(0, "file", "files"));
}

}  // namespace
