// SPDX-License-Identifier: Zlib
// The benchmark's floor program (bench/programs/floor.c) against the stub:
// on a small package, both run under Wine with every call relayed, and the
// floor must make each kind of call the stub's pipeline makes as often as
// the stub does (file, directory, time, queue and bar calls), and extract
// the same files. Otherwise stub time / floor time would not say what the
// stub's own work costs.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "support/wine_harness.h"
#include "tests/support/zip_fixture.h"

using namespace e2e;

namespace {

// The calls compared: what the pipeline must do, not how the stub starts.
const char* const kKinds[] = {
    "KERNEL32.CreateFileA",       "KERNEL32.ReadFile",          "KERNEL32.WriteFile",
    "KERNEL32.CloseHandle",       "KERNEL32.SetFilePointer",    "KERNEL32.GetFileSize",
    "KERNEL32.DeleteFileA",       "KERNEL32.CreateDirectoryA",  "KERNEL32.GetCurrentDirectoryA",
    "KERNEL32.SetCurrentDirectoryA", "KERNEL32.SetFileTime",    "KERNEL32.SetFileAttributesA",
    "KERNEL32.DosDateTimeToFileTime", "KERNEL32.LocalFileTimeToFileTime", "KERNEL32.GetTimeZoneInformation",
    "user32.PeekMessageA",        "user32.SendMessageA",        "user32.SetWindowTextA",
    "user32.InvalidateRect",      "user32.UpdateWindow",        "user32.IsWindowVisible",
};

// Each kind's count among the calls that the thread which makes the call
// marked by `marker` makes from its own program (return addresses in the
// image at 0x400000): relay lines are "TID:Call DLL.Name(args) ret=ADDR".
std::map<std::string, int> CountCalls(const fs::path& relay, const std::string& marker) {
    std::string line, thread;
    std::map<std::string, int> counts;
    for (const char* k : kKinds) counts[k] = 0;
    {
        std::ifstream in(relay);
        while (thread.empty() && std::getline(in, line)) {
            size_t call = line.find(":Call ");
            if (call != std::string::npos && line.find(marker) != std::string::npos) thread = line.substr(0, call);
        }
    }
    std::ifstream in(relay);
    while (!thread.empty() && std::getline(in, line)) {
        size_t call = line.find(":Call ");
        if (call == std::string::npos || line.compare(0, call, thread) != 0 || call != thread.size()) continue;
        size_t ret = line.rfind(" ret=004");
        if (ret == std::string::npos || line.size() != ret + 13) continue;
        std::string name = line.substr(call + 6, line.find('(', call) - call - 6);
        auto it = counts.find(name);
        if (it != counts.end()) ++it->second;
    }
    return counts;
}

}  // namespace

TEST(FloorProgram, MakesTheStubsCallsForEachRecord) {
    fs::path dir = ScratchDir(), src = dir / "src";
    // Deflated over several blocks and buffers, stored, empty; directories
    // one and two levels down, two files in one of them.
    WriteBytes(src / "LEEME.TXT", ZipText(60000));
    WriteBytes(src / "datos" / "tabla.bin", ZipNoise(20000, 5));
    WriteBytes(src / "datos" / "vacio", "");
    WriteBytes(src / "datos" / "sub" / "ayuda.txt", ZipText(3000));
    fs::path pkg = dir / "p.exe", plan = dir / "floor.plan";
    ProcessResult b = BuildPackage(src, pkg);
    ASSERT_EQ(0, b.exitCode) << b.err;
    ProcessResult p = RunProcess({"python3", (fs::path(SFX_SOURCE_DIR) / "bench" / "floor_plan.py").string(),
                                  SfxpackExe().string(), pkg.string(), plan.string()},
                                 {}, std::chrono::seconds(60));
    ASSERT_EQ(0, p.exitCode) << p.err;

    const EnvList relay = {{"WINEDEBUG", "+relay"}, {"TZ", "UTC"}};
    fs::path stubOut = dir / "stub", floorOut = dir / "floor";
    fs::create_directories(stubOut);
    fs::create_directories(floorOut);
    auto run = [&](const std::string& command) {
        return RunProcess({"sh", "-c", command}, WineEnv(relay), std::chrono::seconds(240));
    };
    ProcessResult s = run("exec wine '" + HelperExe("launcher").string() + "' --env 'TEMP=" + ToWindows(stubOut) +
                          "\\' -- '" + ToWindows(pkg) + " -s' 2> '" + (dir / "stub.relay").string() + "'");
    ASSERT_EQ(0, s.exitCode) << s.out;
    ProcessResult f = run("exec wine '" + HelperExe("floor").string() + "' '" + ToWindows(plan) + "' '" +
                          ToWindows(pkg) + "' '" + ToWindows(floorOut) + "\\' s 2> '" + (dir / "floor.relay").string() +
                          "'");
    EXPECT_EQ(0, f.exitCode) << "a member's CRC-32 did not match";

    for (const char* file : {"LEEME.TXT", "datos/tabla.bin", "datos/vacio", "datos/sub/ayuda.txt"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(ReadBytes(src / file), ReadBytes(stubOut / file));
        EXPECT_EQ(ReadBytes(src / file), ReadBytes(floorOut / file));
    }
    std::map<std::string, int> stub = CountCalls(dir / "stub.relay", "FindResourceA(00400000"),
                               floor = CountCalls(dir / "floor.relay", "\"FloorProgress\"");
    EXPECT_GT(stub["user32.PeekMessageA"], 20) << "the stub's calls were not found in the relay";
    for (const char* k : kKinds) EXPECT_EQ(stub[k], floor[k]) << k;
    fs::remove(dir / "stub.relay");
    fs::remove(dir / "floor.relay");
}
