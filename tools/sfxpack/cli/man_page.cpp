// SPDX-License-Identifier: Zlib
// The manual page, made from the command tables: the synopsis from each
// command's synopsis line, a subsection per command with its description,
// its options as a tagged list and its notes, examples as examples; and the
// README's section on running a package, from its Markdown.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sfxpack/cli/cli_commands.h"
#include "sfxpack/cli/cli_docs.h"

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

// Wrapped text as roff lines: a line that would start with a control
// character ('.' or ') is guarded with \&.
std::string RoffLines(const std::string& wrapped) {
    std::string out;
    for (size_t at = 0; at < wrapped.size();) {
        size_t eol = wrapped.find('\n', at);
        if (eol == std::string::npos) eol = wrapped.size();
        std::string line = wrapped.substr(at, eol - at);
        at = eol + 1;
        if (!line.empty() && (line[0] == '.' || line[0] == '\'')) line = "\\&" + line;
        out += line + "\n";
    }
    return out;
}

// Running text for roff, refilled into lines of at most 79 bytes, names
// and options protected from hyphenation, a line that would begin with a
// dot or a quote protected from being read as a request.
std::string RoffFill(const std::string& text) {
    std::string marked;
    for (const std::string& word : Words(text))
        marked += std::string(marked.empty() ? "" : " ") + (Technical(word) ? "\\%" : "") + Roff(word);
    return RoffLines(Wrap(marked, 0, 0, 79));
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

// ---- The section on running a package --------------------------------------

// The README's section, in its Markdown (cmake/readme_section.cmake).
const char kRunningAPackage[] =
#include "running_a_package.inc"
    ;

// Markdown's inline marks for roff: `code` and **strong** set bold (marked
// with the bytes 1 and 2, which RoffFill passes through as parts of words,
// and turned into font changes by FinishRoff), a link as its text alone.
std::string InlineMarks(const std::string& s) {
    std::string out;
    bool code = false, strong = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '`') {
            out += code ? '\2' : '\1';
            code = !code;
        } else if (!code && s.compare(i, 2, "**") == 0) {
            out += strong ? '\2' : '\1';
            strong = !strong;
            ++i;
        } else if (!code && s[i] == '[' && s.find("](", i) != std::string::npos &&
                   s.find(')', s.find("](", i)) != std::string::npos) {
            size_t close = s.find("](", i);
            out += s.substr(i + 1, close - i - 1);
            i = s.find(')', close);
        } else {
            out += s[i];
        }
    }
    return out;
}

// After the filling: the marks as font changes, and every character beyond
// ASCII as the escape of its code point (\[u00F3]), which groff and mandoc
// read alike whatever encoding they take the page to be in.
std::string FinishRoff(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        if (c == 1 || c == 2 || c < 0x80) {
            out += c == 1 ? "\\fB" : c == 2 ? "\\fR" : std::string(1, (char)c);
            ++i;
            continue;
        }
        size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        uint32_t cp = c & (0x7Fu >> n);
        for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = cp << 6 | ((unsigned char)s[i + k] & 0x3Fu);
        char escape[16];
        std::snprintf(escape, sizeof escape, "\\[u%04X]", (unsigned)cp);
        out += escape;
        i += n;
    }
    return out;
}

// RoffFill for Markdown: each word finished (its marks and characters
// beyond ASCII made escapes) before the lines are filled, so that no input
// line passes 79 bytes.
std::string MarkdownFill(const std::string& text) {
    std::string marked;
    for (const std::string& word : Words(InlineMarks(text)))
        marked += std::string(marked.empty() ? "" : " ") + (Technical(word) ? "\\%" : "") + FinishRoff(Roff(word));
    return RoffLines(Wrap(marked, 0, 0, 79));
}

// The cells of a Markdown table row, without the outer bars, trimmed.
std::vector<std::string> Cells(const std::string& row) {
    std::vector<std::string> cells;
    size_t at = row.find('|') + 1;
    for (size_t bar; (bar = row.find('|', at)) != std::string::npos; at = bar + 1) {
        std::string cell = row.substr(at, bar - at);
        size_t first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    return cells;
}

// The Markdown that the README uses there, in roff: "### " headings as
// subsections, paragraphs filled, fenced blocks as examples, and each table
// row as a tagged paragraph: its first cell the tag, its second the text
// (with more columns, each after its heading: "zero: 0; report: 86").
void AddMarkdown(std::string* out, const std::string& md) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < md.size();) {
        size_t eol = md.find('\n', at);
        if (eol == std::string::npos) eol = md.size();
        lines.push_back(md.substr(at, eol - at));
        at = eol + 1;
    }
    bool fresh = true;  // right after a heading: no paragraph break needed
    std::string para;
    auto breakParagraph = [&]() {
        if (!fresh) *out += ".PP\n";
        fresh = false;
    };
    auto flush = [&]() {
        if (para.empty()) return;
        breakParagraph();
        *out += MarkdownFill(para);
        para.clear();
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.compare(0, 4, "### ") == 0) {
            flush();
            *out += ".SS \"" + FinishRoff(Roff(line.substr(4))) + "\"\n";
            fresh = true;
        } else if (line.compare(0, 3, "```") == 0) {
            flush();
            breakParagraph();
            *out += ".RS 4\n.EX\n";
            for (++i; i < lines.size() && lines[i].compare(0, 3, "```") != 0; ++i)
                *out += FinishRoff(Roff(lines[i])) + "\n";
            *out += ".EE\n.RE\n";
        } else if (line.compare(0, 1, "|") == 0) {
            flush();
            std::vector<std::string> heads = Cells(line);
            for (i += 2; i < lines.size() && lines[i].compare(0, 1, "|") == 0; ++i) {
                std::vector<std::string> cells = Cells(lines[i]);
                std::string text = cells.size() > 1 ? cells[1] : "";
                if (cells.size() > 2) {
                    text.clear();
                    for (size_t k = 1; k < cells.size() && k < heads.size(); ++k)
                        text += (k > 1 ? "; " : "") + heads[k] + ": " + cells[k];
                }
                // A tag too long for one input line is a paragraph of its
                // own, its text indented below it, as a wide tag is set.
                std::string tag = FinishRoff(Roff(InlineMarks(cells.empty() ? "" : cells[0])));
                if (tag.size() <= 79)
                    *out += ".TP\n" + tag + "\n" + MarkdownFill(text);
                else
                    *out += ".PP\n" + MarkdownFill(cells[0]) + ".RS\n" + MarkdownFill(text) + ".RE\n";
            }
            --i;
            fresh = false;
        } else if (line.find_first_not_of(' ') == std::string::npos) {
            flush();
        } else {
            para += (para.empty() ? "" : " ") + line;
        }
    }
    flush();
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
    m += ".SH \"RUNNING A PACKAGE\"\n" +
         RoffFill("What a package does with its own command line, where it puts its files, what it writes "
                  "to its log, what it exits with and what it leaves behind:");
    AddMarkdown(&m, kRunningAPackage);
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
