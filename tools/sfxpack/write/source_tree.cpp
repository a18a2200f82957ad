// SPDX-License-Identifier: Zlib
// The source scan of a build: names, sizes, dates and the checks on them.
#include "sfxpack/write/source_tree.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "base/ascii.h"
#include "base/name_safety.h"
#include "package/record.h"
#include "base/texts.h"
#include "sfxpack/write/build_options.h"
#include "sfxpack/os/codepage.h"
#include "sfxpack/base/exit_codes.h"
#include "sfxpack/base/messages.h"
#include "sfxpack/os/os_files.h"
#include "sfxpack/os/path_glob.h"
#include "sfxpack/zip/zip_writer.h"
#include "sfxpack/base/utf8.h"

namespace fs = std::filesystem;

namespace sfxpack {
namespace {

// Characters no Windows file name may hold; the stub could not create the
// file, or (a backslash) would create directories the name did not mean.
bool HasWindowsForbidden(const std::string& utf8) {
    for (unsigned char c : utf8)
        if (c < 0x20 || std::strchr("\\<>:\"|?*", c) != nullptr) return true;
    return false;
}

bool AsciiCaseEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiUpper((unsigned char)a[i]) != AsciiUpper((unsigned char)b[i])) return false;
    }
    return true;
}

// The stored name of the file at `rel` (UTF-8, native separators): the
// prefix and each part of the path in the package's code page, joined by
// backslashes; false when a part is no name Windows and the code page take.
bool StoredName(const BuildOptions& o, const std::string& prefix, const std::string& rel, const std::string& display,
                std::string* stored, std::string* error) {
    std::string relCp;
    for (const fs::path& part : os::Path(rel)) {
        std::string u = os::Utf8(part);
        if (!IsUtf8(u)) {
            *error = display + ": the name is not UTF-8 (the bytes shown as \\xNN); only names in UTF-8 can be "
                               "converted to code page " + std::to_string(o.codePage);
            return false;
        }
        if (HasWindowsForbidden(u)) {
            *error = display + ": the name holds a character Windows does not allow in file names";
            return false;
        }
        std::string cp;
        if (!Utf8ToCodePage(u, o.codePage, &cp)) {
            *error = display + ": the name cannot be written in code page " + std::to_string(o.codePage);
            return false;
        }
        if (!relCp.empty()) relCp += '\\';
        relCp += cp;
    }
    *stored = prefix + relCp;
    if (stored->empty() || stored->size() > RECORD_NAME_MAX) {
        *error = display + ": the stored name is " + std::to_string(stored->size()) + " bytes long; at most 260 fit";
        return false;
    }
    return true;
}

// The record's directory and file name as the stub derives them from the
// stored name; false when the stub would refuse the name. A name that
// leaves little room for the work directory is warned about. The name is
// stepped by the characters of `codePage`, as the stub steps it.
bool DerivePaths(int codePage, const std::string& prefix, SourceFile* f, BuildReport* report, std::string* error) {
    PayloadRecord r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.name, f->storedName.data(), f->storedName.size());
    r.nameLength = (int32_t)f->storedName.size();
    const CodePageSteps steps = CodePageStepsOf(codePage);
    if (DeriveRecordPaths(&steps, prefix.c_str(), "", &r) != EXTRACT_OK) {
        if (!RecordNameIsSafe(&steps, r.relativeDir, r.fileName))
            *error = f->display + ": the stub refuses this name (a reserved device name, or a "
                                  "component made of dots and blanks only)";
        else
            *error = f->display + ": the name is too long for a path of 259 bytes";
        return false;
    }
    f->fileName = r.fileName;
    f->relativeDir = r.relativeDir;
    size_t longest = std::max(f->fileName.size(), sizeof(SFX_TEMP_ARCHIVE_NAME) - 1);
    if (f->relativeDir.size() + longest + WORK_DIR_RESERVE > PATH_BUFFER_SIZE - 1)
        report->warnings.push_back(f->display + ": the name is long; under a work directory of more than " +
                                   std::to_string(PATH_BUFFER_SIZE - 1 - f->relativeDir.size() - longest) +
                                   " bytes its path passes 259 bytes and the package fails there");
    return true;
}

// One file's stored name and checks; false with the reason in *error.
bool AddSourceFile(const BuildOptions& o, const std::string& prefix, const fs::path& path, const std::string& rel,
                   std::vector<SourceFile>* files, BuildReport* report, std::string* error) {
    SourceFile f;
    f.path = path;
    f.display = Shown(rel);
    if (!StoredName(o, prefix, rel, f.display, &f.storedName, error) ||
        !DerivePaths(o.codePage, prefix, &f, report, error))
        return false;
    os::Info st;
    if (!os::Stat(os::Utf8(path), true, &st) || !st.exists) {
        *error = FileError(rel, errno);
        return false;
    }
    f.size = st.size;
    // The record's archive must fit a signed 32-bit size even when the
    // file does not compress.
    const uint64_t most = SIZE_LIMIT - 1 - ZipOverhead(f.fileName.size());
    if (f.size > most) {
        *error = f.display + ": " + std::to_string(f.size) + " bytes; at most " + std::to_string(most) +
                 " fit a record under this name (its archive's size is a signed 32-bit field)";
        return false;
    }
    f.dosDateTime = o.haveEpoch ? DosDateTimeFromUnix(o.sourceDateEpoch, true)
                                : DosDateTimeFromUnix(st.mtime, false);
    files->push_back(std::move(f));
    return true;
}

// A name as Windows compares it: each part without its trailing dots and
// blanks (Windows drops them), in capitals.
std::string WindowsKey(const std::string& utf8Path) {
    std::string key;
    size_t at = 0;
    while (at <= utf8Path.size()) {
        size_t sep = utf8Path.find('\\', at);
        if (sep == std::string::npos) sep = utf8Path.size();
        std::string part = utf8Path.substr(at, sep - at);
        size_t keep = part.find_last_not_of(". ");
        part.erase(keep == std::string::npos ? 0 : keep + 1);
        key += (at ? "\\" : "") + UpperCaseForWindows(part);
        at = sep + 1;
    }
    return key;
}

// Why two different names (UTF-8) are one on Windows.
std::string MergeReason(const std::string& a, const std::string& b) {
    if (UpperCaseForWindows(a) == UpperCaseForWindows(b))
        return "the names differ only in case and would be one file on Windows";
    return "Windows drops trailing dots and blanks from names: they would be one file";
}

// What a build takes from the source folder, and why it leaves out what it
// leaves out.
class SourceScan {
public:
    SourceScan(const BuildOptions& o, const std::string& prefix, std::vector<SourceFile>* files, BuildReport* report)
        : o_(o), prefix_(prefix), files_(*files), report_(*report) {}

    int Run(std::string* error) {
        for (const std::string& p : o_.include) Pattern(p, &include_, error);
        for (const std::string& p : o_.exclude) Pattern(p, &exclude_, error);
        if (!error->empty()) return EXIT_BAD_INPUT;
        includeUsed_.assign(include_.size(), false);
        excludeUsed_.assign(exclude_.size(), false);
        root_ = os::Path(o_.sourceDir);
        os::Info st;
        if (!os::Stat(o_.sourceDir, true, &st)) {
            *error = FileError(o_.sourceDir, errno);
            return EXIT_IO;
        }
        if (!st.exists) {
            *error = FileError(o_.sourceDir, ENOENT);
            return EXIT_IO;
        }
        if (!st.isDir) {
            *error = Shown(o_.sourceDir) + ": not a directory";
            return EXIT_BAD_INPUT;
        }
        if (o_.haveList) {
            for (const ListedPath& l : o_.listed) Listed(l);
        } else {
            Walk(root_, "");
        }
        if (ioExit_ != EXIT_OK_CODE) {
            *error = ioError_;
            return ioExit_;
        }
        WarnUnusedPatterns();
        std::sort(files_.begin(), files_.end(),
                  [](const SourceFile& a, const SourceFile& b) { return a.storedName < b.storedName; });
        CheckWindowsMerges();
        if (!nameErrors_.empty()) {
            *error = Join(nameErrors_);
            if (nameErrors_.size() > 1)
                *error += "\n" + Count(nameErrors_.size(), "problem", "problems") + " with names; nothing was written";
            return EXIT_BAD_INPUT;
        }
        if (files_.empty()) {
            *error = Shown(o_.sourceDir) + ": no files to package";
            if (filteredOut_ > 0) *error += " (every file is left out by --include or --exclude)";
            return EXIT_BAD_INPUT;
        }
        return EXIT_OK_CODE;
    }

private:
    void Pattern(const std::string& text, std::vector<PathPattern>* to, std::string* error) {
        PathPattern p;
        std::string why;
        if (ParsePathPattern(text, &p, &why)) to->push_back(p);
        else *error += (error->empty() ? "" : "\n") + why;
    }

    static std::string Join(const std::vector<std::string>& lines) {
        std::string out;
        for (const std::string& l : lines) out += (out.empty() ? "" : "\n") + l;
        return out;
    }

    // Whether the patterns keep `rel` (a file, or a folder to go into).
    // Every pattern that leaves it out or takes it in is marked as used:
    // one that never is matched nothing, which is likely a slip.
    bool Kept(const std::string& rel, bool isFolder) const {
        bool excluded = false;
        for (size_t k = 0; k < exclude_.size(); ++k)
            if (PatternCovers(exclude_[k], rel, isFolder)) excluded = excludeUsed_[k] = true;
        if (excluded) return false;
        if (isFolder || include_.empty()) return true;
        bool included = false;
        for (size_t k = 0; k < include_.size(); ++k)
            if (PatternCovers(include_[k], rel, false)) included = includeUsed_[k] = true;
        return included;
    }

    // A warning for each pattern that matched nothing (an error with
    // --strict, as every warning).
    // A '[' that once was an ordinary character now opens a set: the hint
    // says how to write the character itself.
    void WarnUnusedPatterns() {
        auto hint = [](const PathPattern& p) {
            return p.text.find('[') == std::string::npos
                       ? std::string()
                       : std::string(" ([...] is one character of a set; ") +
                             (BackslashEscapes() ? "\\[ or " : "") + "[[] is the character [ itself)";
        };
        for (size_t k = 0; k < exclude_.size(); ++k)
            if (!excludeUsed_[k])
                report_.warnings.push_back("--exclude \"" + Shown(exclude_[k].text) + "\" matches nothing in " +
                                           Shown(o_.sourceDir) + hint(exclude_[k]));
        for (size_t k = 0; k < include_.size(); ++k)
            if (!includeUsed_[k])
                report_.warnings.push_back("--include \"" + Shown(include_[k].text) + "\" matches no file in " +
                                           Shown(o_.sourceDir) + hint(include_[k]));
    }

    // An include leaves a folder's warnings out when no include covers it.
    bool Wanted(const std::string& rel, bool isFolder) const {
        if (!Kept(rel, isFolder)) return false;
        if (include_.empty()) return true;
        for (const PathPattern& p : include_)
            if (PatternCovers(p, rel, isFolder)) return true;
        return false;
    }

    void Warn(const std::string& rel, const std::string& why) { report_.warnings.push_back(Shown(rel) + ": " + why); }

    static const char* Kind(fs::file_type t) {
        switch (t) {
        case fs::file_type::fifo: return "a FIFO";
        case fs::file_type::socket: return "a socket";
        case fs::file_type::block: return "a block device";
        case fs::file_type::character: return "a character device";
        default: return "a file of an unknown kind";
        }
    }

    void IoError(const std::string& rel, int err) {
        if (ioExit_ != EXIT_OK_CODE) return;
        ioExit_ = EXIT_IO;
        ioError_ = FileError(rel.empty() ? o_.sourceDir : rel, err);
    }

    // One entry below the source folder: `rel` its path from there.
    void Entry(const fs::path& path, const std::string& rel) {
        std::error_code ec;
        fs::file_status own = fs::symlink_status(path, ec);
        if (ec) return IoError(rel, ec.value());
        if (fs::is_symlink(own)) {
            fs::file_status target = fs::status(path, ec);
            if (!fs::exists(target)) {
                if (Wanted(rel, false)) Warn(rel, "a link to nothing; left out");
            } else if (fs::is_directory(target)) {
                // Links to folders are not followed: no loops, nothing from
                // outside the source folder by surprise.
                if (Wanted(rel, true)) Warn(rel, "a link to a folder; left out (links to folders are not followed)");
            } else if (fs::is_regular_file(target)) {
                File(path, rel);  // a link to a file counts as that file
            } else if (Wanted(rel, false)) {
                Warn(rel, std::string("a link to ") + Kind(target.type()) + ", not a regular file; left out");
            }
            return;
        }
        if (fs::is_directory(own)) {
            if (!Kept(rel, true)) return;
            if (fs::is_empty(path, ec) && !ec) {
                if (Wanted(rel, true)) Warn(rel + "/", "an empty folder; left out (a package holds files only)");
                return;
            }
            Walk(path, rel);
            return;
        }
        if (fs::is_regular_file(own)) {
            File(path, rel);
            return;
        }
        if (Wanted(rel, false)) Warn(rel, std::string(Kind(own.type())) + ", not a regular file; left out");
    }

    void Walk(const fs::path& dir, const std::string& rel) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        if (ec) return IoError(rel, ec.value());
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            std::string name = os::GenericUtf8(it->path().filename());
            Entry(it->path(), rel.empty() ? name : rel + "/" + name);
        }
        if (ec) IoError(rel, ec.value());
    }

    void File(const fs::path& path, const std::string& rel) {
        if (!Kept(rel, false)) {
            ++filteredOut_;
            return;
        }
        if (!taken_.insert(rel).second) return;  // listed twice
        std::error_code ec;
        // A package written into its own source tree is not packaged again.
        if (fs::equivalent(path, os::Path(o_.output), ec)) {
            Warn(rel, "the package being built; left out");
            return;
        }
        std::string why;
        if (!AddSourceFile(o_, prefix_, path, rel, &files_, &report_, &why)) nameErrors_.push_back(why);
    }

    // One line of --files-from: a relative path inside the source folder.
    void Listed(const ListedPath& l) {
        std::string where = (o_.listName == "-" ? std::string("standard input") : Shown(o_.listName)) + ":" +
                            std::to_string(l.line) + ": ";
        std::string rel;
        std::string p = l.path;
        std::replace(p.begin(), p.end(), '\\', '/');
        bool outside = !p.empty() && p[0] == '/';
        size_t at = 0;
        while (at <= p.size()) {
            size_t slash = p.find('/', at);
            if (slash == std::string::npos) slash = p.size();
            std::string part = p.substr(at, slash - at);
            at = slash + 1;
            if (part.empty() || part == ".") continue;
            if (part == "..") outside = true;
            rel += (rel.empty() ? "" : "/") + part;
        }
        if (outside || rel.empty()) {
            nameErrors_.push_back(where + Shown(l.path) + ": not a path inside " + Shown(o_.sourceDir));
            return;
        }
        fs::path path = root_ / os::Path(rel);
        std::error_code ec;
        fs::file_status st = fs::symlink_status(path, ec);
        if (!fs::exists(st)) {
            nameErrors_.push_back(where + FileError(rel, ec ? ec.value() : ENOENT));
            return;
        }
        Entry(path, rel);
    }

    // Names Windows would take for one: the same letters in another case,
    // or the same but for trailing dots and blanks; also a file whose name
    // is a folder's. Each group is named whole, among the name errors.
    void CheckWindowsMerges() {
        std::map<std::string, std::vector<size_t>> byKey;
        std::map<std::string, std::string> folders;  // key -> the first file below it
        for (size_t i = 0; i < files_.size(); ++i) {
            std::string utf8 = CodePageToUtf8(files_[i].storedName, o_.codePage);
            std::string key = WindowsKey(utf8);
            byKey[key].push_back(i);
            for (size_t sep = key.find('\\'); sep != std::string::npos; sep = key.find('\\', sep + 1))
                folders.emplace(key.substr(0, sep), files_[i].display);
        }
        std::vector<std::string>& clashes = nameErrors_;
        for (const auto& k : byKey) {
            if (k.second.size() > 1) {
                std::string names;
                for (size_t n = 0; n < k.second.size(); ++n)
                    names += std::string(n == 0 ? "" : n + 1 == k.second.size() ? " and " : ", ") + "\"" +
                             files_[k.second[n]].display + "\"";
                clashes.push_back(names + ": " + MergeReason(CodePageToUtf8(files_[k.second[0]].storedName, o_.codePage),
                                                             CodePageToUtf8(files_[k.second[1]].storedName, o_.codePage)));
            }
            auto folder = folders.find(k.first);
            if (folder != folders.end())
                clashes.push_back("\"" + files_[k.second[0]].display + "\" and \"" + folder->second +
                                  "\": on Windows a file and a folder cannot have one name");
        }
    }

    const BuildOptions& o_;
    const std::string& prefix_;
    std::vector<SourceFile>& files_;
    BuildReport& report_;
    fs::path root_;
    std::vector<PathPattern> include_, exclude_;
    mutable std::vector<bool> includeUsed_, excludeUsed_;  // Kept marks them
    std::set<std::string> taken_;
    std::vector<std::string> nameErrors_;
    size_t filteredOut_ = 0;
    int ioExit_ = EXIT_OK_CODE;
    std::string ioError_;
};

}  // namespace

int ScanSource(const BuildOptions& o, const std::string& prefix, std::vector<SourceFile>* files,
               BuildReport* report, std::string* error) {
    error->clear();
    return SourceScan(o, prefix, files, report).Run(error);
}

void CheckCommand(const std::string& command, int codePage, const std::vector<SourceFile>& files,
                  BuildReport* report) {
    if (command.empty()) return;
    std::string program = command.substr(0, command.find(' '));
    for (const SourceFile& f : files)
        if (AsciiCaseEqual(f.relativeDir + f.fileName, program)) return;
    report->warnings.push_back("--run: the program \"" + CodePageToUtf8(program, codePage) +
                               "\" is not among the packaged files (names relative to the work directory)");
}

uint32_t DosDateTimeFromUnix(int64_t t, bool utc) {
    struct tm tm;
    bool converted = utc ? os::UtcTime(t, &tm) : os::LocalTime(t, &tm);
    if (!converted) return (1u << 5) | 1;  // 1980-01-01 00:00:00
    int year = tm.tm_year + 1900;
    uint32_t date, time;
    if (year < 1980) {
        date = (0 << 9) | (1 << 5) | 1;
        time = 0;
    } else if (year > 2107) {
        date = (127u << 9) | (12 << 5) | 31;
        time = (23u << 11) | (59 << 5) | 29;
    } else {
        date = ((uint32_t)(year - 1980) << 9) | ((uint32_t)(tm.tm_mon + 1) << 5) | (uint32_t)tm.tm_mday;
        time = ((uint32_t)tm.tm_hour << 11) | ((uint32_t)tm.tm_min << 5) | ((uint32_t)tm.tm_sec / 2);
    }
    return date | (time << 16);
}

std::string RecordLine(const SourceFile& f, int codePage) {
    char size[32];
    std::snprintf(size, sizeof size, "%10llu", (unsigned long long)f.size);
    return std::string(size) + "  " + DosDateTimeText(f.dosDateTime) + "  " + CodePageToUtf8(f.storedName, codePage);
}

}  // namespace sfxpack
