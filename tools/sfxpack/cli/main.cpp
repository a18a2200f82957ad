// SPDX-License-Identifier: Zlib
// sfxpack: the package tool, with the stub built into it.
#include <cstddef>
#include <string>
#include <vector>

#include "sfxpack/cli/cli.h"
#include "sfxpack/os/os_files.h"

extern "C" const unsigned char sfx_embedded_stub[];
extern "C" const unsigned char sfx_embedded_stub_end[];

int main(int argc, char** argv) {
    // The tool works in UTF-8: its arguments, and the output for the console.
    std::vector<std::string> args = sfxpack::os::ProgramArguments(argc, argv);
    std::vector<char*> words;
    for (std::string& s : args) words.push_back(&s[0]);
    words.push_back(nullptr);
    sfxpack::os::UseUtf8Console();
    sfxpack::os::WatchStandardOutput();
    int rc = sfxpack::RunCli((int)args.size(), words.data(), sfx_embedded_stub,
                             (size_t)(sfx_embedded_stub_end - sfx_embedded_stub));
    return sfxpack::CloseOutput(rc, (int)args.size(), words.data());
}
