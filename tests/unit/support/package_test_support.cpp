// SPDX-License-Identifier: Zlib
// Scratch directories and command running for the package tool's tests.
#include "support/package_test_support.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "package/record.h"
#include "platform/platform.h"
#include "base/texts.h"

namespace fs = std::filesystem;

namespace package_test {

// Gives the package tool's tests a scratch directory, a way to run shell commands and a reader
// that turns a finished package back into records. A command line is put together from Sfxpack and
// Quote and run by RunShell, and ReadPackage then walks the file the command wrote. ReadPackage
// uses the global platform table, so that must be in working order when it is called.
ScratchDir::ScratchDir() {
    std::string base = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    std::string templ = base + "/sfxpack-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) abort();
    path_ = buf.data();
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

bool Exists(const std::string& path) {
    std::error_code ec;
    // The link itself is tested, not its target, so a dangling link exists.
    return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    // Directory order is unspecified, hence the sort below; a directory that cannot be opened
    // throws.
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and reopens: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

int RunShell(const std::string& command, std::string* output) {
    // The subshell makes the redirection cover the whole command; in "a; b" it would otherwise
    // apply to b alone.
    std::string full = "( " + command + " ) 2>&1";
    FILE* p = popen(full.c_str(), "r");
    if (p == nullptr) return -1;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ReadPackage(const std::string& path, ReadBack* out) {
    std::string bytes = ReadBytes(path);
    std::string why;
    // A failed ASSERT returns from this function only, so the caller goes on unless it checks for
    // the failure.
    ASSERT_TRUE(sfxpack::FindNamedResource((const unsigned char*)bytes.data(), bytes.size(), SFX_DESCRIPTOR_TYPE,
                                           SFX_DESCRIPTOR_NAME, &out->loc, &why))
        << why;
    out->descResult = ParseDescriptor((const unsigned char*)bytes.data() + out->loc.fileOffset, out->loc.size,
                                      &out->desc);
    ASSERT_EQ(EXTRACT_OK, out->descResult);
    PlatformFile* f = platform.openFile(&platform, path.c_str(), PF_OPEN_READ_DENY_WRITE);
    ASSERT_NE(nullptr, f);
    ASSERT_TRUE(platform.seekFile(&platform, f, out->desc.dataOffset, PF_SEEK_SET));
    uint64_t pos = (uint64_t)out->desc.dataOffset;
    for (int32_t i = 0; i < out->desc.recordCount; ++i) {
        PayloadRecord r;
        ASSERT_EQ(EXTRACT_OK, ReadRecordName(&platform, f, out->desc.pathPrefix, "", &r)) << "record " << i;
        ASSERT_EQ(EXTRACT_OK, ReadRecordTail(&platform, f, &r)) << "record " << i;
        std::string data((size_t)r.dataSize, '\0');
        ASSERT_TRUE(ReadExact(&platform, f, &data[0], (uint32_t)r.dataSize));
        // `pos` is the record's start, with 12 fixed bytes and the name before the data. A record
        // at 64 with a name length of 5 and 100 data bytes has its data at 81, and the next record
        // starts at 181.
        out->records.push_back({r.name, r.relativeDir, r.fileName, r.dosDateTime, data, pos + 12 + (uint64_t)r.nameLength});
        out->blocks += BlockCount(r.dataSize);
        pos += 12 + (uint64_t)r.nameLength + (uint64_t)r.dataSize;
    }
    platform.closeFile(&platform, f);
    out->end = pos;
}

std::string Sfxpack() {
    const char* s = getenv("SFXPACK");
    // Without the variable the shell is given a name it should not find, so the test sees a
    // failing command.
    return Quote(s ? s : "sfxpack-not-set");
}

}  // namespace package_test
