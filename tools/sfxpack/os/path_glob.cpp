// SPDX-License-Identifier: Zlib
// Matching --include and --exclude patterns against relative paths.
#include "sfxpack/os/path_glob.h"

#include <algorithm>

#include "sfxpack/os/os_files.h"
#include "sfxpack/base/utf8.h"

namespace sfxpack {
namespace {

std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

// Pattern parts against path parts, "**" taking any number of path parts:
// a table of which suffixes match which, so that several "**" cost
// pattern length times path length, never more.
bool PartsMatch(const std::vector<std::string>& pattern, const std::vector<std::string>& path) {
    const size_t P = pattern.size(), N = path.size();
    // matched[p][n]: pattern parts p.. match path parts n..
    std::vector<std::vector<char>> matched(P + 1, std::vector<char>(N + 1, 0));
    matched[P][N] = 1;
    for (size_t p = P; p-- > 0;) {
        for (size_t n = N + 1; n-- > 0;) {
            if (pattern[p] == "**")
                matched[p][n] = matched[p + 1][n] || (n < N && matched[p][n + 1]);
            else
                matched[p][n] = n < N && matched[p + 1][n + 1] && NameMatches(pattern[p], path[n]);
        }
    }
    return matched[0][0] != 0;
}

// The bytes of the character at s[i]: a UTF-8 sequence, or one byte where
// the bytes are none (names that are not UTF-8 are refused later, with a
// message of their own).
size_t CharLength(const std::string& s, size_t i) {
    uint32_t cp;
    size_t n = DecodeUtf8(s, i, &cp);
    return n ? n : 1;
}

// The character at s[i] as a number: its code point, or the byte.
uint32_t CharAt(const std::string& s, size_t i, size_t* length) {
    uint32_t cp;
    *length = DecodeUtf8(s, i, &cp);
    if (*length) return cp;
    *length = 1;
    return (unsigned char)s[i];
}

// One member of a set at pattern[i] (an escaped character counts as itself).
uint32_t SetChar(const std::string& pattern, size_t* i) {
    if (pattern[*i] == '\\' && *i + 1 < pattern.size()) ++*i;
    size_t length;
    uint32_t c = CharAt(pattern, *i, &length);
    *i += length;
    return c;
}

// The set that opens at pattern[p] against the character c: 1 it is in
// the set, 0 not, -1 there is no set (no closing bracket: the '[' is an
// ordinary character). *end is past the ']'.
int InSet(const std::string& pattern, size_t p, uint32_t c, size_t* end) {
    size_t i = p + 1;
    bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negated) ++i;
    bool found = false;
    for (bool first = true;; first = false) {
        if (i >= pattern.size()) return -1;
        if (pattern[i] == ']' && !first) break;
        uint32_t low = SetChar(pattern, &i), high = low;
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            ++i;
            high = SetChar(pattern, &i);
        }
        if (low <= c && c <= high) found = true;
    }
    *end = i + 1;
    return found != negated ? 1 : 0;
}

// Whether the pattern's one character at p (not a star) matches the name's
// at n; where each goes on.
bool MatchOne(const std::string& pattern, size_t p, const std::string& name, size_t n, size_t* pNext,
              size_t* nNext) {
    size_t length;
    if (pattern[p] == '?') {
        *pNext = p + 1;
        *nNext = n + CharLength(name, n);
        return true;
    }
    if (pattern[p] == '[') {
        uint32_t c = CharAt(name, n, &length);
        int in = InSet(pattern, p, c, pNext);
        if (in >= 0) {
            *nNext = n + length;
            return in == 1;
        }
    }
    if (pattern[p] == '\\' && p + 1 < pattern.size()) ++p;  // the escaped character, as itself
    if (pattern[p] != name[n]) return false;
    *pNext = p + 1;
    *nNext = n + 1;
    return true;
}

// The characters that a backslash escapes.
bool IsSpecial(char c) { return c == '*' || c == '?' || c == '[' || c == ']' || c == '\\'; }

}  // namespace

bool BackslashEscapes() { return !os::BackslashSeparates(); }

bool NameMatches(const std::string& pattern, const std::string& name) {
    // The classic loop: remember the last star and where the name stood. A
    // '?' or a set takes one UTF-8 character, its continuation bytes with
    // it, and a star gives up whole characters.
    size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    while (n < name.size()) {
        size_t pNext, nNext;
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && MatchOne(pattern, p, name, n, &pNext, &nNext)) {
            p = pNext;
            n = nNext;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = resume = resume + CharLength(name, resume);
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool ParsePathPattern(const std::string& text, PathPattern* out, std::string* error) {
    // An escaping backslash stays for NameMatches; every other one is a
    // folder separator.
    std::string t;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            t += text[i];
        } else if (BackslashEscapes() && i + 1 < text.size() && IsSpecial(text[i + 1])) {
            t += text.substr(i, 2);
            ++i;
        } else {
            t += '/';
        }
    }
    PathPattern p;
    p.text = text;
    while (t.compare(0, 2, "./") == 0) t.erase(0, 2);
    if (!t.empty() && t[0] == '/') p.anchored = true;
    if (!t.empty() && t.back() == '/') p.foldersOnly = true;
    for (const std::string& part : Split(t))
        if (part != ".") p.parts.push_back(part);
    if (p.parts.empty()) {
        *error = "the pattern \"" + text + "\" names no file or folder";
        return false;
    }
    if (p.parts.size() > 1) p.anchored = true;
    *out = p;
    return true;
}

bool PatternMatches(const PathPattern& pattern, const std::string& path, bool isFolder) {
    if (pattern.foldersOnly && !isFolder) return false;
    std::vector<std::string> parts = Split(path);
    if (parts.empty()) return false;
    if (!pattern.anchored) return NameMatches(pattern.parts[0], parts.back());
    return PartsMatch(pattern.parts, parts);
}

bool PatternCovers(const PathPattern& pattern, const std::string& path, bool isFolder) {
    if (PatternMatches(pattern, path, isFolder)) return true;
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (PatternMatches(pattern, path.substr(0, slash), true)) return true;
    return false;
}

}  // namespace sfxpack
