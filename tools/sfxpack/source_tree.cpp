// The source scan of a build: names, sizes, dates and the checks on them.
#include "sfxpack/source_tree.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/name_safety.h"
#include "package/record.h"
#include "base/texts.h"
#include "sfxpack/codepage.h"
#include "sfxpack/os_files.h"
#include "sfxpack/zip_writer.h"

namespace fs = std::filesystem;

namespace sfxpack {
namespace {

// Characters no Windows file name may hold; the stub could not create the
// file, or (a backslash) would create directories the name did not mean.
bool HasWindowsForbidden(const std::string& utf8) {
    // Unsigned, because the bytes of a non-ASCII UTF-8 character would be negative in a signed
    // char and fall under the 0x20 test. That test also catches a zero byte, which strchr would
    // otherwise match at the list's end.
    for (unsigned char c : utf8)
        if (c < 0x20 || std::strchr("\\<>:\"|?*", c) != nullptr) return true;
    return false;
}

// Folds a to z only; bytes from 0x80 up must match exactly, whatever letter the code page gives
// them.
bool AsciiCaseEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'a' && x <= 'z') x = (unsigned char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (unsigned char)(y - 32);
        if (x != y) return false;
    }
    return true;
}

// One file's stored name and checks.
bool AddSourceFile(const BuildOptions& o, const std::string& prefix, const fs::path& path, const fs::path& rel,
                   std::vector<SourceFile>* files, BuildReport* report, std::string* error) {
    SourceFile f;
    f.path = path;
    f.display = os::GenericUtf8(rel);
    std::string relCp;
    // Going part by part keeps the separators out of the character check and lets each be written
    // as a backslash: docs/a.txt becomes docs\a.txt. Nothing is put between `prefix` and the first
    // part, so a prefix meant as a folder must end in its own backslash.
    for (const fs::path& part : rel) {
        std::string u = os::Utf8(part);
        if (HasWindowsForbidden(u)) {
            *error = f.display + ": the name holds a character Windows does not allow in file names";
            return false;
        }
        std::string cp;
        if (!Utf8ToCodePage(u, o.codePage, &cp)) {
            *error = f.display + ": the name cannot be written in code page " + std::to_string(o.codePage);
            return false;
        }
        if (!relCp.empty()) relCp += '\\';
        relCp += cp;
    }
    f.storedName = prefix + relCp;
    // Counted in code-page bytes, not characters. It must come before the memcpy below, which
    // copies that many bytes into the record's name.
    if (f.storedName.empty() || f.storedName.size() > RECORD_NAME_MAX) {
        *error = f.display + ": the stored name is " + std::to_string(f.storedName.size()) +
                 " bytes long; at most 260 fit";
        return false;
    }
    // A record is filled in just far enough to run DeriveRecordPaths on it, so the name is split
    // and judged by the same rules here as for a real record. The work directory is empty, as it
    // is not known yet.
    PayloadRecord r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.name, f.storedName.data(), f.storedName.size());
    r.nameLength = (int32_t)f.storedName.size();
    if (DeriveRecordPaths(prefix.c_str(), "", &r) != EXTRACT_OK) {
        if (!RecordNameIsSafe(r.relativeDir, r.fileName))
            *error = f.display + ": the stub refuses this name (a reserved device name, or a "
                                 "component made of dots and blanks only)";
        else
            *error = f.display + ": the name is too long for a path of 259 bytes";
        return false;
    }
    // `relativeDir` and `fileName` come from the derived record; joined as they stand, they form
    // the path, which CheckCommand relies on.
    f.fileName = r.fileName;
    f.relativeDir = r.relativeDir;
    // The temporary archive's name is measured in the same folder, so the longer of the two names
    // decides; the -1 drops its terminating zero. For example, a folder of 150 bytes and a name of
    // 50 make 200, and 200 + 64 passes 259: the warning then gives 59 bytes as the longest work
    // directory.
    size_t longest = std::max(f.fileName.size(), sizeof(SFX_TEMP_ARCHIVE_NAME) - 1);
    if (f.relativeDir.size() + longest + WORK_DIR_RESERVE > PATH_BUFFER_SIZE - 1)
        report->warnings.push_back(f.display + ": the name is long; under a work directory of more than " +
                                   std::to_string(PATH_BUFFER_SIZE - 1 - f.relativeDir.size() - longest) +
                                   " bytes its path passes 259 bytes and the package fails there");
    std::error_code ec;
    f.size = fs::file_size(path, ec);
    if (ec) {
        *error = f.display + ": " + ec.message();
        return false;
    }
    // The record's archive must fit a signed 32-bit size even when the
    // file does not compress.
    const uint64_t most = SIZE_LIMIT - 1 - ZipOverhead(f.fileName.size());
    // The limit shrinks as the file name grows, since the name is part of the archive's overhead.
    if (f.size > most) {
        *error = f.display + ": " + std::to_string(f.size) + " bytes; at most " + std::to_string(most) +
                 " fit a record under this name (its archive's size is a signed 32-bit field)";
        return false;
    }
    os::Info st;
    if (!os::Stat(os::Utf8(path), true, &st) || !st.exists) {
        *error = f.display + ": " + std::strerror(errno);
        return false;
    }
    // With an epoch, all files get one UTC date, independent of their own times and the machine's
    // time zone; otherwise the modification time is stored as local time.
    f.dosDateTime = o.haveEpoch ? DosDateTimeFromUnix(o.sourceDateEpoch, true)
                                : DosDateTimeFromUnix(st.mtime, false);
    files->push_back(std::move(f));
    return true;
}

}  // namespace

int ScanSource(const BuildOptions& o, const std::string& prefix, std::vector<SourceFile>* files,
               BuildReport* report, std::string* error) {
    std::error_code ec;
    fs::path root = os::Path(o.sourceDir);
    // With `ec` passed, a missing or unreadable path gives false instead of throwing.
    if (!fs::is_directory(root, ec)) {
        *error = o.sourceDir + ": not a directory";
        return EXIT_BAD_INPUT;
    }
    // Directory links are not followed (no loops); file links are taken as
    // the files they name.
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    if (ec) {
        *error = o.sourceDir + ": " + ec.message();
        return EXIT_IO;
    }
    // An error while advancing ends the walk, so `ec` is looked at again after the loop; without
    // that, an unreadable folder would pass for a smaller tree.
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& e = *it;
        // Separate from `ec`, so that a failed question about one entry is not taken for a failure
        // of the walk.
        std::error_code ec2;
        // This test follows links, so a link to a directory is skipped here, without a warning. A
        // broken link is neither directory nor regular file and gets the warning below.
        if (e.is_directory(ec2)) continue;
        // Lexically: a link keeps its own place in the tree.
        fs::path rel = e.path().lexically_relative(root);
        if (!e.is_regular_file(ec2)) {
            report->warnings.push_back(os::GenericUtf8(rel) + ": not a regular file; left out");
            continue;
        }
        // A package written into its own source tree is not packaged again.
        if (fs::equivalent(e.path(), os::Path(o.output), ec2)) {
            report->warnings.push_back(os::GenericUtf8(rel) + ": the package being built; left out");
            continue;
        }
        if (!AddSourceFile(o, prefix, e.path(), rel, files, report, error)) return EXIT_BAD_INPUT;
    }
    if (ec) {
        *error = o.sourceDir + ": " + ec.message();
        return EXIT_IO;
    }
    // Also reached when everything found was left out with a warning.
    if (files->empty()) {
        *error = o.sourceDir + ": no files to package";
        return EXIT_BAD_INPUT;
    }
    // Directory order is unspecified; sorting by the bytes of the stored name gives the records a
    // repeatable order.
    std::sort(files->begin(), files->end(),
              [](const SourceFile& a, const SourceFile& b) { return a.storedName < b.storedName; });
    // Windows names ignore case: two such records would land on one file.
    std::vector<std::pair<std::string, size_t>> folded;
    // The folded names are sorted in a list of their own, each with its index, so `files` keeps
    // its order and the message can show the names as given. Equal names end up side by side, so
    // comparing neighbours is enough: A.txt and a.TXT both become A.TXT.
    for (size_t i = 0; i < files->size(); ++i) {
        std::string u = (*files)[i].storedName;
        for (char& c : u)
            if (c >= 'a' && c <= 'z') c = (char)(c - 32);
        folded.emplace_back(u, i);
    }
    std::sort(folded.begin(), folded.end());
    for (size_t k = 1; k < folded.size(); ++k)
        if (folded[k].first == folded[k - 1].first) {
            *error = (*files)[folded[k - 1].second].display + " and " + (*files)[folded[k].second].display +
                     ": the names differ only in case and would be one file on Windows";
            return EXIT_BAD_INPUT;
        }
    return EXIT_OK_CODE;
}

void CheckCommand(const std::string& command, int codePage, const std::vector<SourceFile>& files,
                  BuildReport* report) {
    if (command.empty()) return;
    // Without a blank, find gives npos and substr takes the whole command.
    std::string program = command.substr(0, command.find(' '));
    for (const SourceFile& f : files)
        if (AsciiCaseEqual(f.relativeDir + f.fileName, program)) return;
    report->warnings.push_back("--run: the program \"" + CodePageToUtf8(program, codePage) +
                               "\" is not among the packaged files (names relative to the work directory)");
}

// Packs the date into the low 16 bits and the time into the high 16. 2024-03-15 10:30:45 gives
// date 44<<9 | 3<<5 | 15 = 0x586F and time 10<<11 | 30<<5 | 22 = 0x53D6, together 0x53D6586F.
// Seconds are halved, so an odd one reads back one lower, here as 44.
uint32_t DosDateTimeFromUnix(int64_t t, bool utc) {
    time_t tt = (time_t)t;
    struct tm tm;
#ifdef _WIN32
    bool converted = utc ? gmtime_s(&tm, &tt) == 0 : os::LocalTime(t, &tm);
#else
    bool converted = utc ? gmtime_r(&tt, &tm) != nullptr : os::LocalTime(t, &tm);
#endif
    if (!converted) return (1u << 5) | 1;  // 1980-01-01 00:00:00
    int year = tm.tm_year + 1900;
    uint32_t date, time;
    // The year has seven bits counted from 1980, so years outside 1980 to 2107 are clamped to the
    // nearest end instead of wrapping round.
    if (year < 1980) {
        date = (0 << 9) | (1 << 5) | 1;
        time = 0;
    } else if (year > 2107) {
        date = (127u << 9) | (12 << 5) | 31;
        // The 29 is in units of two seconds: 23:59:58.
        time = (23u << 11) | (59 << 5) | 29;
    } else {
        date = ((uint32_t)(year - 1980) << 9) | ((uint32_t)(tm.tm_mon + 1) << 5) | (uint32_t)tm.tm_mday;
        time = ((uint32_t)tm.tm_hour << 11) | ((uint32_t)tm.tm_min << 5) | ((uint32_t)tm.tm_sec / 2);
    }
    return date | (time << 16);
}

std::string DosDateTimeText(uint32_t dosDateTime) {
    // Undoes the packing of DosDateTimeFromUnix. The largest year is 1980 + 127 = 2107, so the
    // text is 19 characters and fits the buffer.
    unsigned date = dosDateTime & 0xFFFF, time = dosDateTime >> 16;
    char b[32];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15, date & 31,
                  time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return b;
}

std::string RecordLine(const SourceFile& f, int codePage) {
    char size[32];
    // Ten columns hold any size the scan accepts, as those stay below 2 GiB, so the dates line up.
    std::snprintf(size, sizeof size, "%10llu", (unsigned long long)f.size);
    return std::string(size) + "  " + DosDateTimeText(f.dosDateTime) + "  " + CodePageToUtf8(f.storedName, codePage);
}

}  // namespace sfxpack
