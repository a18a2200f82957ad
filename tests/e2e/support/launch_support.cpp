// SPDX-License-Identifier: Zlib
// Helpers for the follow-on, clean-up and session-end tests (see the header).
#include "support/launch_support.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <thread>

namespace e2e {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A line-by-line parser that works on the run opened last, runs.back(). A run whose recorder was
// stopped early is still returned, with ended or done left false.
std::vector<RecorderRun> ReadRecorderRuns(const fs::path& recordFile) {
    std::vector<RecorderRun> runs;
    std::stringstream text(ReadBytes(recordFile));
    std::string line;
    // Matches a line that starts with `key` and hands over the rest; on a mismatch *into stays as
    // it was, so calls can be chained with ||. The line "cwd=C:\x" with the key "cwd=" gives
    // "C:\x".
    auto value = [&line](const char* key, std::string* into) {
        size_t n = strlen(key);
        if (line.compare(0, n, key) != 0) return false;
        *into = line.substr(n);
        return true;
    };
    while (std::getline(text, line)) {
        // getline splits at LF alone, so the CR of a Windows line end must go or the comparisons
        // with "begin" and "end" would fail.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string v;
        if (line == "begin") {
            runs.emplace_back();
        } else if (runs.empty()) {
            // Text ahead of the first "begin" belongs to no run, and runs.back() on an empty
            // vector would be undefined.
            continue;
        } else if (line == "end") {
            // Sorted here so that the list can be compared directly with the sorted results of
            // TreeOf and ExpectedTree.
            std::sort(runs.back().files.begin(), runs.back().files.end());
            runs.back().ended = true;
        } else if (line == "done") {
            runs.back().done = true;
        } else if (value("cmdline=", &runs.back().cmdline) || value("cwd=", &runs.back().cwd) ||
                   value("temp=", &runs.back().temp)) {
        } else if (value("argv=", &v)) {
            runs.back().argv.push_back(v);
        } else if (value("file=", &v)) {
            runs.back().files.push_back(v);
        }
    }
    return runs;
}

void MakeSource(const fs::path& source, const std::vector<SourceFile>& files) {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing; the create_directories and
    // copy_file calls below do throw, so a source that cannot be built stops the test.
    fs::remove_all(source, ec);
    fs::create_directories(source);
    for (const SourceFile& f : files) {
        fs::path to = source / f.path;
        fs::create_directories(to.parent_path());
        if (f.recorder) fs::copy_file(HelperExe("recorder"), to, fs::copy_options::overwrite_existing);
        else WriteBytes(to, f.bytes);
    }
}

namespace {

std::string Backslashed(std::string s) {
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

}  // namespace

std::vector<std::string> TreeOf(const fs::path& dir) {
    std::vector<std::string> all;
    std::error_code ec;
    // Errors end the walk instead of throwing: a missing directory gives an empty list, and a
    // failing step leaves the entries found so far.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = Backslashed(fs::relative(it->path(), dir).generic_string());
        all.push_back(it->is_directory() ? rel + "\\" : rel);
    }
    std::sort(all.begin(), all.end());
    return all;
}

std::vector<std::string> ExpectedTree(const std::vector<SourceFile>& files,
                                      const std::vector<std::string>& alsoPresent) {
    std::vector<std::string> all = alsoPresent;
    for (const SourceFile& f : files) {
        std::string path = Backslashed(f.path);
        all.push_back(path);
        // Adds every folder level above the file, cut just after each backslash: "a\b\c.txt" has
        // backslashes at 1 and 3, which gives "a\" and "a\b\".
        for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1))
            all.push_back(path.substr(0, at + 1));
    }
    std::sort(all.begin(), all.end());
    // Files in one folder add the same levels again. unique drops neighbouring duplicates only, so
    // the sort has to come first.
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

bool WaitUntil(const std::function<bool()>& ready, milliseconds timeout) {
    auto deadline = steady_clock::now() + timeout;
    for (;;) {
        // The condition is tested before the clock, so it is tried at least once even with a zero
        // timeout, and once more after the last sleep.
        if (ready()) return true;
        if (steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
}

std::string WorkDirOf(const std::string& temp) {
    std::string w = temp;
    if (w.empty() || w.back() != '\\') w += '\\';
    // The range is spelled out instead of using toupper, so the locale has no say and bytes above
    // 0x7F stay as they are.
    for (char& c : w)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return w;
}

ProcessResult UiDriverIn(const fs::path& prefix, const std::vector<std::string>& args,
                         milliseconds timeout) {
    if (prefix.empty()) return UiDriver(args, timeout);
    // RunWine puts these extra variables after its own WINEPREFIX, and the later one wins.
    return RunWine(HelperExe("uidriver"), args, timeout, {{"WINEPREFIX", prefix.string()}});
}

std::string FindWindowOf(const fs::path& prefix, unsigned pid, const std::string& cls,
                         milliseconds timeout) {
    // The driver does the waiting and gets the timeout itself; the host allows 20 seconds more, so
    // starting Wine does not cut the wait short.
    ProcessResult r = UiDriverIn(prefix,
                                 {"wait", std::to_string(pid), "--class", cls, "--hidden", "--timeout",
                                  std::to_string(timeout.count())},
                                 timeout + std::chrono::seconds(20));
    size_t at = r.out.find("hwnd=");
    if (r.exitCode != 0 || at == std::string::npos) return "";
    // The value runs to the next tab or line end: in "hwnd=1A2B", a tab, "class=X" the result is
    // "1A2B". The 5 is the length of "hwnd=".
    size_t end = r.out.find_first_of("\t\r\n", at);
    return r.out.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

bool WindowExists(const fs::path& prefix, const std::string& hwnd) {
    // With a wait of 0 the driver answers at once, and exit code 1 is read as "still there".
    // WaitWindowGone reads 0 from the same command as gone.
    return UiDriverIn(prefix, {"gone", hwnd, "0"}).exitCode == 1;
}

}  // namespace e2e
