// SPDX-License-Identifier: Zlib
// Fault injection through the seam: for a small package, the N-th call of
// each kind (open, read, write, seek, length, close, file time, attributes,
// directory creation and removal, deletion, current directory) fails, for
// every N the extraction loop or the clean-up pass reaches. Each run must end
// in the result its failure defines, touch nothing outside the work
// directory, and leave behind only what the outcome rules leave: after a
// failed extraction the clean-up pass removes everything but the temporary
// archives of interrupted copies; after a failed clean-up pass a second one
// removes the rest.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "extract/cleanup.h"
#include "extract/extraction.h"
#include "base/texts.h"
#include "support/extract_package.h"
#include "support/fault_seam.h"

namespace {

// Files beside the work directory that carry the names of the package's
// files: a deletion or write that lands one level too high hits them.
const std::vector<std::pair<std::string, std::string>> kCanaries = {
    {"LEEME.TXT", "canario 1"},
    {"SETUP.EXE", "canario 2"},
    {"DOC/LEEME.TXT", "canario 3"},
    {"~QX_CMPX.~~~", "canario 4"},
};

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return out;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Every file below `dir`, relative, and every directory that holds nothing.
void Walk(const std::string& dir, const std::string& rel, std::vector<std::string>* files,
          std::vector<std::string>* emptyDirs) {
    std::vector<std::string> names = Names(dir);
    if (names.empty() && !rel.empty()) emptyDirs->push_back(rel);
    for (const std::string& n : names) {
        std::string p = dir + "/" + n;
        if (ExtractIsDir(p))
            Walk(p, rel + n + "/", files, emptyDirs);
        else
            files->push_back(rel + n);
    }
}

// A package of three records over two directory levels and the work
// directory itself; the middle one spans two copy blocks.
struct Scene {
    ExtractTempDir tmp;
    std::string hostWork, winWork, self, package;
    PackageDescriptor d;
    std::vector<unsigned char> descriptor;

    Scene() {
        hostWork = tmp.Host("work");
        winWork = tmp.Win() + "work\\";
        self = tmp.Host("pkg.exe");
        mkdir(hostWork.c_str(), 0777);
        mkdir(tmp.Host("DOC").c_str(), 0777);
        for (const auto& c : kCanaries) WriteBytes(tmp.Host(c.first), c.second);
        ExtractPackageBuilder b;
        b.pathPrefix = "APP\\";
        b.Add("APP\\DOC\\LEEME.TXT", "hola, mundo\r\n");
        b.Add("APP\\DOC\\SUB\\DATOS.BIN", std::string(9000, 'd'));
        b.Add("APP\\SETUP.EXE", "MZ");
        d = b.Write(self);
        package = ReadBytes(self);
        descriptor = ExtractEncodeDescriptor(d);
    }

    ExtractResult Extract() {
        char failedName[RECORD_NAME_MAX + 1];
        return ExtractRecords(&platform, &d, self.c_str(), winWork.c_str(), failedName);
    }
    void CleanUp() {
        CleanUpRecords(descriptor.data(), (uint32_t)descriptor.size(), self.c_str(), winWork.c_str(), 1);
    }

    // Nothing beside the work directory changed.
    void ExpectOutsideUntouched() const {
        std::vector<std::string> top = Names(tmp.Host());
        top.erase(std::remove(top.begin(), top.end(), "work"), top.end());
        EXPECT_EQ(top, (std::vector<std::string>{"DOC", "LEEME.TXT", "SETUP.EXE", "pkg.exe", "~QX_CMPX.~~~"}));
        EXPECT_EQ(Names(tmp.Host("DOC")), std::vector<std::string>{"LEEME.TXT"});
        for (const auto& c : kCanaries) EXPECT_EQ(ReadBytes(tmp.Host(c.first)), c.second) << c.first;
        EXPECT_EQ(ReadBytes(self), package);
    }

    // What the clean-up pass left: files (relative) and empty directories.
    void Leftovers(std::vector<std::string>* files, std::vector<std::string>* emptyDirs) const {
        if (ExtractIsDir(hostWork)) {
            Walk(hostWork, "", files, emptyDirs);
            if (files->empty() && emptyDirs->empty()) emptyDirs->push_back("(the work directory)");
        }
    }
};

bool IsTempArchive(const std::string& rel) {
    size_t slash = rel.rfind('/');
    return rel.substr(slash == std::string::npos ? 0 : slash + 1) == SFX_TEMP_ARCHIVE_NAME;
}

const int kAllExtractionCodes[] = {EXTRACT_OK,           EXTRACT_CANNOT_OPEN_SELF,   EXTRACT_BAD_SIZE,
                                   EXTRACT_READ_ERROR,   EXTRACT_BAD_RECORD,         EXTRACT_CANNOT_CREATE_TEMP,
                                   EXTRACT_COPY_READ_ERROR, EXTRACT_COPY_WRITE_ERROR, EXTRACT_CANNOT_MAKE_DIR,
                                   EXTRACT_DECOMPRESS_FAILED};

// The results a failing call may lead to during the extraction, by what the
// call was. Tidy-up (closing, stamping, attributes, deleting the temporary
// archive, restoring the directory) ignores its failures.
std::set<int> DefinedResults(FaultKind kind, const FaultFired& f, const std::string& hostWork,
                             const FaultSeam& seam) {
    std::string host = seam.HostPathOf(f.path.c_str());
    bool inWork = host == hostWork || host.rfind(hostWork + "/", 0) == 0;
    bool isTemp = IsTempArchive(seam.HostPathOf(f.path.c_str()));
    switch (kind) {
    case FK_OPEN:
        switch (f.mode) {
        case PF_OPEN_READ_DENY_WRITE: return {EXTRACT_CANNOT_OPEN_SELF};
        // The temporary archive: a record whose levels were made already
        // makes them again and tries once more.
        case PF_CREATE_READ: return {EXTRACT_CANNOT_CREATE_TEMP, EXTRACT_OK};
        case PF_CREATE_WRITE_DENY_WRITE: return {EXTRACT_CANNOT_CREATE_TEMP};
        case PF_OPEN_READ_WRITE:  // the archive, opened by the reader
        case PF_CREATE_READ_WRITE: return {EXTRACT_DECOMPRESS_FAILED};  // the member's file
        case PF_OPEN_WRITE_EXISTING: return {EXTRACT_OK};                 // the stamp
        default: return {};
        }
    case FK_READ: return f.onSelf ? std::set<int>{EXTRACT_READ_ERROR, EXTRACT_COPY_READ_ERROR}
                                  : std::set<int>{EXTRACT_DECOMPRESS_FAILED};
    case FK_WRITE: return isTemp ? std::set<int>{EXTRACT_COPY_WRITE_ERROR}
                                 : std::set<int>{EXTRACT_DECOMPRESS_FAILED};
    case FK_SEEK:
        // The seek to the first record is not checked: the records are then
        // read from wherever the file stands.
        if (f.onSelf) return std::set<int>(std::begin(kAllExtractionCodes), std::end(kAllExtractionCodes));
        return {EXTRACT_DECOMPRESS_FAILED};
    case FK_LENGTH: return f.onSelf ? std::set<int>{EXTRACT_BAD_SIZE} : std::set<int>{EXTRACT_DECOMPRESS_FAILED};
    case FK_CREATE_DIR: return {EXTRACT_CANNOT_MAKE_DIR};
    // A target directory that cannot be made current is not extracted into
    // whatever directory is current instead.
    case FK_SET_CWD: return inWork ? std::set<int>{EXTRACT_DECOMPRESS_FAILED} : std::set<int>{EXTRACT_OK};
    case FK_CLOSE:
    case FK_SET_TIME:
    case FK_SET_ATTRIBUTES:
    case FK_DELETE:
    case FK_GET_CWD:
    case FK_REMOVE_DIR: return {EXTRACT_OK};
    default: return {};
    }
}

// The Win32 error a failing call of each kind reports: a missing path for
// opens and directories (error number 2: a hard failure), access denied for
// deletions.
uint32_t ErrorFor(FaultKind k) {
    return k == FK_DELETE || k == FK_REMOVE_DIR ? WIN32_ERROR_ACCESS_DENIED : WIN32_ERROR_PATH_NOT_FOUND;
}

// Runs `body` once per failing call of each kind that a clean run of `count`
// makes, with a fresh scene each time.
void ForEveryCall(const std::function<void(Scene&, FaultSeam&)>& prepare,
                  const std::function<void(Scene&, FaultSeam&)>& count,
                  const std::function<void(Scene&, FaultSeam&, FaultKind, int)>& body) {
    int clean[FK_KIND_COUNT];
    {
        Scene s;
        FaultSeam seam(s.hostWork, s.self);
        prepare(s, seam);
        for (int& c : seam.calls) c = 0;
        count(s, seam);
        std::copy(std::begin(seam.calls), std::end(seam.calls), clean);
        ASSERT_TRUE(seam.escapes.empty()) << seam.escapes[0];
    }
    for (int k = 0; k < FK_KIND_COUNT; ++k) {
        for (int n = 1; n <= clean[k]; ++n) {
            SCOPED_TRACE(std::string("call ") + std::to_string(n) + " of " + FaultKindName((FaultKind)k) +
                         " fails");
            Scene s;
            FaultSeam seam(s.hostWork, s.self);
            prepare(s, seam);
            for (int& c : seam.calls) c = 0;
            seam.writeFaultLandsHalf = true;
            seam.FailNth((FaultKind)k, n, ErrorFor((FaultKind)k));
            body(s, seam, (FaultKind)k, n);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST(FaultInjection, EveryFailingCallOfTheExtractionEndsInItsDefinedResultAndCleansUp) {
    int cases = 0;
    ForEveryCall([](Scene&, FaultSeam&) {},
                 [](Scene& s, FaultSeam&) { ASSERT_EQ(s.Extract(), EXTRACT_OK); },
                 [&](Scene& s, FaultSeam& seam, FaultKind kind, int) {
                     ++cases;
                     ExtractResult r = s.Extract();
                     ASSERT_TRUE(seam.fired.fired);
                     SCOPED_TRACE("the failing call named " + seam.fired.path + ", result " +
                                  std::to_string(r));
                     std::set<int> defined = DefinedResults(kind, seam.fired, s.hostWork, seam);
                     EXPECT_TRUE(defined.count(r));

                     // The messages that come with the result, and no others.
                     if (r == EXTRACT_CANNOT_CREATE_TEMP) {
                         ASSERT_EQ(seam.messages.size(), 1u);
                         EXPECT_TRUE(seam.messages[0].rfind("No fue posible generar archivo de destino ", 0) == 0 ||
                                     seam.messages[0].rfind("No fue posible abrir archivo de destino ", 0) == 0)
                             << seam.messages[0];
                     } else if (r == EXTRACT_CANNOT_MAKE_DIR) {
                         ASSERT_EQ(seam.messages.size(), 1u);
                         EXPECT_EQ(seam.messages[0].rfind("No fue posible generar el directorio ", 0), 0u)
                             << seam.messages[0];
                     } else {
                         EXPECT_TRUE(seam.messages.empty()) << seam.messages[0];
                     }

                     // The clean-up pass after it, with nothing failing.
                     seam.Disarm();
                     s.CleanUp();
                     EXPECT_TRUE(seam.escapes.empty()) << seam.escapes[0];
                     s.ExpectOutsideUntouched();
                     std::vector<std::string> files, emptyDirs;
                     s.Leftovers(&files, &emptyDirs);
                     EXPECT_TRUE(emptyDirs.empty()) << emptyDirs[0];
                     for (const std::string& f : files) EXPECT_TRUE(IsTempArchive(f)) << f << " stayed";
                     // An interrupted copy leaves its temporary archive, and
                     // so does a failure between its creation and the copy
                     // (it cannot be opened for writing, the record's date
                     // or size cannot be read); only a failed deletion
                     // leaves one otherwise.
                     bool interrupted = r == EXTRACT_COPY_READ_ERROR || r == EXTRACT_COPY_WRITE_ERROR;
                     bool mayLeave = interrupted || kind == FK_DELETE || r == EXTRACT_READ_ERROR ||
                                     r == EXTRACT_BAD_RECORD || r == EXTRACT_CANNOT_CREATE_TEMP;
                     if (interrupted) {
                         EXPECT_EQ(files.size(), 1u);
                     } else if (!mayLeave) {
                         EXPECT_TRUE(files.empty()) << files[0];
                     }
                 });
    EXPECT_GT(cases, 0);
}

TEST(FaultInjection, EveryFailingCallOfTheCleanUpDeletesNothingOutsideAndASecondPassFinishes) {
    ForEveryCall([](Scene& s, FaultSeam&) { ASSERT_EQ(s.Extract(), EXTRACT_OK); },
                 [](Scene& s, FaultSeam&) { s.CleanUp(); },
                 [](Scene& s, FaultSeam& seam, FaultKind, int) {
                     s.CleanUp();
                     ASSERT_TRUE(seam.fired.fired);
                     SCOPED_TRACE("the failing call named " + seam.fired.path);
                     EXPECT_TRUE(seam.escapes.empty()) << seam.escapes[0];
                     EXPECT_TRUE(seam.messages.empty());
                     s.ExpectOutsideUntouched();
                     seam.Disarm();
                     s.CleanUp();
                     EXPECT_FALSE(ExtractFileExists(s.hostWork)) << "the work directory stayed";
                     s.ExpectOutsideUntouched();
                 });
}

}  // namespace
