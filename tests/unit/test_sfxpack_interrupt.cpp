// SPDX-License-Identifier: Zlib
// Interrupting the real binary: SIGINT, SIGTERM and SIGHUP in the middle of a
// build (while compressing, and while the signing program runs) and of an
// extraction remove every temporary file the run made, leave the package or
// target file that was there as it was, and end the process by the signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sfxpack/os/interrupt_cleanup.h"
#include "support/package_test_support.h"

using namespace package_test;
namespace fs = std::filesystem;

namespace {

// The binary started with `args` in `dir`, its output discarded, the three
// signals at their defaults (a test run in the background has SIGINT
// ignored, which the tool would keep).
pid_t Start(const std::string& dir, const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    const char* tool = std::getenv("SFXPACK");
    if (tool == nullptr) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
        if (chdir(dir.c_str()) != 0) _exit(127);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv = {const_cast<char*>(tool)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(tool, argv.data());
        _exit(127);
    }
    return pid;
}

// Whether a name in `dir` holds `part`.
bool NameWith(const std::string& dir, const std::string& part) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().find(part) != std::string::npos) return true;
    return false;
}

// Waits (up to a minute) until `ready`; false when the process ended first.
bool WaitUntil(pid_t pid, const std::function<bool()>& ready) {
    for (int i = 0; i < 60000; ++i) {
        if (ready()) return true;
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Starts a run with `start` and sends `sig` `settleMs` after `ready` (so that
// the work is under way), and checks that the process ended by it. A run that
// finished its work before the signal came (a loaded machine may stop this
// process for longer than the work takes) proves nothing either way: it is
// started again, up to three times. Any other ending fails the test.
void InterruptWhen(const std::function<pid_t()>& start, int sig, const std::function<bool()>& ready, int settleMs = 0) {
    for (int attempt = 1;; ++attempt) {
        pid_t pid = start();
        ASSERT_GT(pid, 0);
        bool caught = WaitUntil(pid, ready);
        if (caught) {
            std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
            kill(pid, sig);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        bool finishedFirst = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (finishedFirst && attempt < 3) continue;
        ASSERT_TRUE(caught) << "the run ended before it could be interrupted (status " << status << ")";
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(sig, WTERMSIG(status));
        return;
    }
}

// True once `pid` is gone or a zombie (ended, not yet reaped), within 5 s.
bool ProcessEnds(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (kill(pid, 0) != 0) return true;
        std::string stat = ReadBytes("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string Noise(size_t n) {
    std::mt19937_64 rng(42);
    std::string s(n, '\0');
    for (size_t i = 0; i + 8 <= n; i += 8) {
        uint64_t v = rng();
        memcpy(&s[i], &v, 8);
    }
    return s;
}

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

TEST(SfxpackInterrupt, BuildLeavesNothingAndTheOldPackage) {
    ScratchDir dir;
    // Incompressible bytes at the slowest level on one thread: about 2 s of
    // compression (5 s with the sanitizers) after the temporary package
    // exists; the signal comes 0.2 s into it.
    WriteBytes(dir / "src/big.bin", Noise(48 << 20));
    for (int sig : kSignals) {
        SCOPED_TRACE(strsignal(sig));
        auto start = [&] {
            WriteBytes(dir / "p.exe", "old");
            return Start(dir.path(), {"build", "src", "-o", "p.exe", "--level", "12", "--jobs", "1", "-q"});
        };
        InterruptWhen(start, sig, [&] { return NameWith(dir.path(), "p.exe.sfxpack-"); }, 200);
        EXPECT_EQ((std::vector<std::string>{"p.exe", "src"}), ListDir(dir.path()));
        EXPECT_EQ("old", ReadBytes(dir / "p.exe"));
    }
}

// The signing program writes its copy and hangs: the interruption ends it
// before removing that copy and the package.
TEST(SfxpackInterrupt, BuildWhileSigningEndsTheSignerAndLeavesNothing) {
    ScratchDir dir;
    WriteBytes(dir / "src/a.txt", "a");
    WriteBytes(dir / "cert.pem", "c");
    WriteBytes(dir / "key.pem", "k");
    WriteBytes(dir / "signer",
               "#!/bin/sh\n"
               "while [ $# -gt 0 ]; do [ \"$1\" = -out ] && out=$2; shift; done\n"
               "echo $$ > signer.pid\n"
               "echo partial > \"$out\"\n"
               "exec sleep 60\n");
    fs::permissions(dir / "signer", fs::perms::owner_all);
    WriteBytes(dir / "p.exe", "old");
    std::string signer = "SFXPACK_OSSLSIGNCODE=" + (dir / "signer");
    auto start = [&] {
        return Start(dir.path(), {"build", "src", "-o", "p.exe", "--sign-cert", "cert.pem", "--sign-key", "key.pem", "-q"},
                     {signer});
    };
    InterruptWhen(start, SIGTERM, [&] { return NameWith(dir.path(), ".signed"); });
    EXPECT_EQ((std::vector<std::string>{"cert.pem", "key.pem", "p.exe", "signer", "signer.pid", "src"}),
              ListDir(dir.path()));
    EXPECT_EQ("old", ReadBytes(dir / "p.exe"));
    pid_t signerPid = (pid_t)std::atol(ReadBytes(dir / "signer.pid").c_str());
    ASSERT_GT(signerPid, 0);
    // The signer is ended by sfxpack's handler but reaped by whoever inherits
    // it, so for a moment it may still exist as a zombie: that counts as ended.
    EXPECT_TRUE(ProcessEnds(signerPid)) << "the signing program was left running";
}

TEST(SfxpackInterrupt, ExtractLeavesNothingAndTheOldTarget) {
    ScratchDir dir;
    // A record that inflates to 256 MiB: about 0.6 s of writing after its
    // temporary file exists; the signal comes 50 ms into it.
    WriteBytes(dir / "src/big.bin", std::string(256u << 20, '\0'));
    std::string out;
    ASSERT_EQ(0, RunShell("cd " + Quote(dir.path()) + " && " + Sfxpack() + " build src -o p.exe --level 1 -q", &out))
        << out;
    fs::remove_all(dir / "src");
    for (int sig : kSignals) {
        SCOPED_TRACE(strsignal(sig));
        auto start = [&] {
            WriteBytes(dir / "out/big.bin", "old");
            return Start(dir.path(), {"extract", "p.exe", "-C", "out", "--force", "--jobs", "1", "-q"});
        };
        InterruptWhen(start, sig, [&] { return NameWith(dir / "out", ".sfxpack-"); }, 50);
        EXPECT_EQ((std::vector<std::string>{"big.bin"}), ListDir(dir / "out"));
        EXPECT_EQ("old", ReadBytes(dir / "out/big.bin"));
    }
}

// The table is bounded: a registration past its end is refused (the caller
// then gives up the file), and a dropped slot is free again.
TEST(SfxpackInterrupt, RegistrationTableIsBounded) {
    std::vector<sfxpack::TempFileRegistration> all(sfxpack::MAX_REGISTERED_TEMP_FILES);
    for (size_t i = 0; i < all.size(); ++i) ASSERT_TRUE(all[i].Register("/nonexistent/t" + std::to_string(i)));
    sfxpack::TempFileRegistration extra;
    EXPECT_FALSE(extra.Register("/nonexistent/extra"));
    all[7].Drop();
    EXPECT_TRUE(extra.Register("/nonexistent/extra"));
    sfxpack::TempFileRegistration moved(std::move(extra));
    EXPECT_FALSE(extra.registered());
    EXPECT_TRUE(moved.registered());
    // Registering anew gives up the old slot first, so it works on a full table.
    EXPECT_TRUE(all[8].Register("/nonexistent/again"));
    all.clear();
    EXPECT_TRUE(extra.Register("/nonexistent/after"));
}

}  // namespace
