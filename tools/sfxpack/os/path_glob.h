// SPDX-License-Identifier: Zlib
// The patterns of --include and --exclude: globs on a file's path relative
// to the source folder.
//
//   *      any characters within one name (never a slash)
//   ?      one character within one name
//   [abc]  one of the characters in the brackets; [a-z] one in that range;
//          [!a] or [^a] one that is not listed. A ']' first in the set and
//          a '-' first or last stand for themselves; a '[' without its ']'
//          is an ordinary character (as in rsync and POSIX fnmatch)
//   \c     (in the Linux tool) the character c itself, for c one of
//          * ? [ ] \ : "\[x\]" names the file [x], as zip, bsdtar and
//          rsync read it. The Windows tool reads every backslash as a
//          folder separator, as Windows paths are written; "[[]x]" names
//          [x] in both
//   **     as a whole part of the path: any number of folders, none too
//   a/     a trailing slash: folders only (and so everything below them)
//
// A pattern without a slash inside it (a trailing one aside) is matched
// against each name on the way down: *.pdb matches x.pdb and bin/debug/x.pdb,
// build/ every folder named build. A pattern with a slash inside, or one
// that starts with a slash, is matched against the whole path from the
// source folder: docs/*.txt matches docs/a.txt, not docs/old/a.txt nor
// a/docs/a.txt; docs/**/*.txt matches the first two. A backslash that
// escapes nothing counts as a slash; a leading "./" is dropped. A pattern
// that matches a folder covers every file below it.
#ifndef SFXPACK_PATH_GLOB_H
#define SFXPACK_PATH_GLOB_H

#include <string>
#include <vector>

namespace sfxpack {

struct PathPattern {
    std::string text;                // as given, for messages
    std::vector<std::string> parts;  // between the slashes
    bool anchored = false;           // matched against the whole path
    bool foldersOnly = false;        // it ended in a slash
};

// False (with the reason) for a pattern that matches nothing: empty, or
// only slashes and dots.
bool ParsePathPattern(const std::string& text, PathPattern* out, std::string* error);

// Whether the pattern matches `path` itself ('/'-separated, relative to the
// source folder), which is a folder when `isFolder`.
bool PatternMatches(const PathPattern& pattern, const std::string& path, bool isFolder);

// Whether it matches `path` or one of the folders above it: whether the
// pattern covers that file.
bool PatternCovers(const PathPattern& pattern, const std::string& path, bool isFolder);

// One name against one part of a pattern (*, ?, sets and escapes).
bool NameMatches(const std::string& pattern, const std::string& name);

// Whether a backslash before * ? [ ] or \ escapes it (the Linux tool) or
// is a folder separator like any other (the Windows tool).
bool BackslashEscapes();

}  // namespace sfxpack

#endif
