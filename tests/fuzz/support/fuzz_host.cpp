// SPDX-License-Identifier: Zlib
// Host plumbing shared by the fuzz targets.
#include "fuzz_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/texts.h"
#include "sfxpack/cli/cli.h"

namespace {
std::string g_scratch;
// Both stay -1 until SilenceOutput fills them; RunCliQuietly then points descriptor 2 at one or
// the other.
int g_stderr = -1, g_null = -1;

void RemoveScratch() {
    // The error_code overload keeps a failed removal from throwing inside an exit handler.
    std::error_code ec;
    std::filesystem::remove_all(g_scratch, ec);
}
}  // namespace

std::set<std::string> Listing(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) abort();
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
    return names;
}

std::string MakeScratch(const std::string& name) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) abort();
    g_scratch = std::string(cwd) + "/" + name + "." + std::to_string(getpid());
    if (mkdir(g_scratch.c_str(), 0777) != 0 && errno != EEXIST) abort();
    atexit(RemoveScratch);
    return g_scratch;
}

// The bytes are appended, so `image` must come in empty for the descriptor's offset to count from
// the start of the stub.
void LoadStubImage(std::vector<unsigned char>* image, sfxpack::ResourceLocation* descriptorAt) {
    FILE* f = fopen(SFX_FUZZ_STUB_EXE, "rb");
    if (f == nullptr) abort();
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) image->insert(image->end(), buf, buf + n);
    fclose(f);
    std::string why;
    if (!sfxpack::FindNamedResource(image->data(), image->size(), SFX_DESCRIPTOR_TYPE,
                                    SFX_DESCRIPTOR_NAME, descriptorAt, &why))
        abort();
}

int SilenceOutput() {
    // This duplicate still reaches the original standard error while RunCliQuietly has descriptor
    // 2 on /dev/null.
    g_stderr = dup(2);
    g_null = open("/dev/null", O_WRONLY);
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    // The sanitizer interface takes the descriptor number itself, cast to a pointer.
    __sanitizer_set_report_fd((void*)(intptr_t)g_stderr);
    return g_stderr;
}

int RunCliQuietly(std::vector<std::string> args) {
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, a by-value parameter that outlives the call.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    fflush(stdout);
    fflush(stderr);
    dup2(g_null, 2);
    int rc = sfxpack::RunCli((int)args.size(), argv.data(), nullptr, 0);
    // Text still buffered must go out before descriptor 2 is switched back, or it would reach the
    // original standard error.
    fflush(stdout);
    fflush(stderr);
    dup2(g_stderr, 2);
    return rc;
}
