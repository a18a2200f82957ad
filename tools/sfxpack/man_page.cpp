// SPDX-License-Identifier: Zlib
// The manual page, made from the command tables: the synopsis from each
// command's synopsis line, a subsection per command with its description,
// its options as a tagged list and its notes, examples as examples.
#include <cctype>
#include <cstring>
#include <string>

#include "sfxpack/cli_commands.h"
#include "sfxpack/cli_docs.h"

#ifndef SFXPACK_DATE
#define SFXPACK_DATE ""
#endif

namespace sfxpack {
namespace {

// One line of text for roff: backslashes and minus signs escaped (so that
// "--force" is typed as it is shown), a leading dot or quote kept from
// being read as a request.
std::string Roff(const std::string& s) {
    std::string out;
    for (char ch : s) {
        if (ch == '\\') out += "\\e";
        else if (ch == '-') out += "\\-";
        else out += ch;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// Whether a word is a name, an option, a path or a number, which a line
// break must not hyphenate (so that it can be read and copied whole).
bool Technical(const std::string& word) {
    for (size_t i = 0; i < word.size(); ++i) {
        unsigned char c = (unsigned char)word[i];
        if (std::strchr("_-/\\.=0123456789", c) != nullptr && i + 1 < word.size()) return true;
        if (i > 0 && std::isupper(c)) return true;
    }
    return false;
}

// Running text for roff, refilled into lines of at most 79 bytes, names
// and options protected from hyphenation, a line that would begin with a
// dot or a quote protected from being read as a request.
std::string RoffFill(const std::string& text) {
    std::string marked;
    for (const std::string& word : Words(text))
        marked += std::string(marked.empty() ? "" : " ") + (Technical(word) ? "\\%" : "") + Roff(word);
    std::string wrapped = Wrap(marked, 0, 0, 79), out;
    size_t at = 0;
    while (at < wrapped.size()) {
        size_t eol = wrapped.find('\n', at);
        if (eol == std::string::npos) eol = wrapped.size();
        std::string line = wrapped.substr(at, eol - at);
        at = eol + 1;
        if (!line.empty() && (line[0] == '.' || line[0] == '\'')) line = "\\&" + line;
        out += line + "\n";
    }
    return out;
}

// A synopsis line: option names and literal words bold, placeholders (in
// capitals) italic, brackets and bars plain; no word is hyphenated (each
// blank-separated part is marked at its start, brackets included).
std::string RoffSynopsis(const std::string& s) {
    const char* separators = " []|";
    std::string out;
    bool partStart = true;
    for (size_t i = 0; i < s.size();) {
        if (partStart && s[i] != ' ') out += "\\%";
        partStart = s[i] == ' ';
        if (std::strchr(separators, s[i]) != nullptr) {
            out += s[i++];
            continue;
        }
        size_t j = s.find_first_of(separators, i);
        if (j == std::string::npos) j = s.size();
        std::string word = s.substr(i, j - i);
        i = j;
        if (word == "...") out += "\\&...";
        else if (std::isupper((unsigned char)word[0]) || word[0] == '"') out += "\\fI" + Roff(word) + "\\fR";
        else out += "\\fB" + Roff(word) + "\\fR";
    }
    return out;
}

// Paragraphs separated by blank lines; a paragraph whose lines begin with
// two blanks is an example, set as it stands.
void AddText(std::string* out, const char* text, bool first) {
    std::string t(text);
    size_t at = 0;
    while (at < t.size()) {
        size_t end = t.find("\n\n", at);
        if (end == std::string::npos) end = t.size();
        std::string para = t.substr(at, end - at);
        at = end + 2;
        if (para.find_first_not_of("\n") == std::string::npos) continue;
        bool example = para.compare(0, 2, "  ") == 0;
        if (!first) *out += ".PP\n";
        first = false;
        if (!example) {
            *out += RoffFill(para);
            continue;
        }
        *out += ".RS 4\n.EX\n";
        size_t p = 0;
        while (p < para.size()) {
            size_t eol = para.find('\n', p);
            if (eol == std::string::npos) eol = para.size();
            std::string line = para.substr(p, eol - p);
            p = eol + 1;
            *out += Roff(line.size() > 2 ? line.substr(2) : std::string()) + "\n";
        }
        *out += ".EE\n.RE\n";
    }
}

void AddOption(std::string* out, const OptionRow& o) {
    *out += ".TP\n";
    if (o.shortName) *out += std::string("\\fB\\-") + o.shortName + "\\fR, ";
    *out += "\\fB" + Roff(o.longName) + "\\fR";
    if (o.valueName) *out += " \\fI" + Roff(o.valueName) + "\\fR";
    *out += "\n";
    if (o.choices) {
        for (const char* const* c = o.choices; *c; ++c)
            *out += std::string(c == o.choices ? "" : c[1] ? ", " : " or ") + "\\fB\\%" + Roff(*c) + "\\fR";
        *out += ":\n";
    }
    *out += RoffFill(o.help);
}

}  // namespace

std::string ManPage() {
    std::string m = ".TH SFXPACK 1 \"" SFXPACK_DATE "\" \"sfxpack " SFXPACK_VERSION "\" \"User Commands\"\n"
                    ".SH NAME\n"
                    "sfxpack \\- build, inspect and extract self\\-extracting packages for Windows\n"
                    ".SH SYNOPSIS\n";
    for (const CommandEntry* c : Commands()) m += ".SY sfxpack\n" + RoffSynopsis(c->synopsis) + "\n.YS\n";
    m += ".SY sfxpack\n";
    for (size_t i = 0; i < kToolOptionCount; ++i) {
        const OptionRow& o = kToolOptions[i];
        m += std::string(i ? " | " : "") + RoffSynopsis(o.valueName ? std::string(o.longName) + " " + o.valueName
                                                                    : std::string(o.longName));
    }
    m += "\n.YS\n";
    m += ".SH DESCRIPTION\n" +
         RoffFill("A package is one Windows program: a small stub that extracts the files appended to it into a "
                  "temporary folder, runs the package's setup program and removes the files again. sfxpack "
                  "carries the stub inside it.") +
         ".SH COMMANDS\n";
    for (const CommandEntry* c : Commands()) {
        m += std::string(".SS \"sfxpack ") + c->name + "\"\n";
        AddText(&m, c->description, true);
        for (size_t i = 0; i < c->optionCount; ++i) AddOption(&m, c->options[i]);
        if (c->notes) AddText(&m, c->notes, false);
    }
    m += ".SH \"OPTIONS OF EVERY COMMAND\"\n";
    for (size_t i = 0; i < kCommonOptionCount; ++i) AddOption(&m, kCommonOptions[i]);
    m += ".TP\n\\fB\\-\\-\\fR\n" + RoffFill("ends the options: every word after it is an operand, even one "
                                      "that begins with a dash");
    m += ".SH \"OPTIONS OF SFXPACK ITSELF\"\n";
    for (size_t i = 0; i < kToolOptionCount; ++i) AddOption(&m, kToolOptions[i]);
    m += ".SH \"EXIT STATUS\"\n";
    std::string codes(kExitCodesText);
    m += RoffFill(codes.substr(codes.find(':') + 2));
    m += ".SH ENVIRONMENT\n"
         ".TP\n.B SFXPACK_PASSWORD\nthe package password for build and extract\n"
         ".TP\n.B SOURCE_DATE_EPOCH\none time for every file of a build\n"
         ".TP\n.B SFXPACK_OSSLSIGNCODE\nthe osslsigncode program used for signing\n"
         ".TP\n.B TZ\nthe time zone of the files' dates, in build and extract\n";
    m += ".SH EXAMPLES\n";
    AddText(&m,
            "Package the folder dist/, whose SETUP.EXE runs after extraction, with a\n"
            "product name and a password, and check the result:\n"
            "\n"
            "  sfxpack build dist/ -o setup-1.2.exe --product \"Demo 1.2\" --run \"SETUP.EXE /q\" --password-file pw.txt\n"
            "  sfxpack verify setup-1.2.exe\n"
            "\n"
            "A reproducible build in CI, its contents as JSON:\n"
            "\n"
            "  SOURCE_DATE_EPOCH=1700000000 sfxpack build dist/ -o app.exe --run SETUP.EXE --quiet\n"
            "  sfxpack list app.exe --json > app-contents.json\n"
            "\n"
            "Extract without running anything:\n"
            "\n"
            "  sfxpack extract setup-1.2.exe -C out/ --password-file pw.txt\n",
            true);
    m += ".SH \"SEE ALSO\"\n.BR osslsigncode (1)\n";
    return m;
}

}  // namespace sfxpack
