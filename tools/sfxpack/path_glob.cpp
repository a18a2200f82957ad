// SPDX-License-Identifier: Zlib
// Matching --include and --exclude patterns against relative paths.
#include "sfxpack/path_glob.h"

#include <algorithm>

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

}  // namespace

bool NameMatches(const std::string& pattern, const std::string& name) {
    // The classic loop: remember the last star and where the name stood. A
    // '?' takes one UTF-8 character, its continuation bytes with it, and a
    // star gives up whole characters.
    size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            ++n;
            while (n < name.size() && ((unsigned char)name[n] & 0xC0) == 0x80) ++n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++resume;
            while (n < name.size() && ((unsigned char)name[n] & 0xC0) == 0x80) n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool ParsePathPattern(const std::string& text, PathPattern* out, std::string* error) {
    std::string t = text;
    std::replace(t.begin(), t.end(), '\\', '/');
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
