// sfxpack: the package tool, with the stub built into it.
#include <cstddef>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>
#endif

#include "sfxpack/cli.h"

extern "C" const unsigned char sfx_embedded_stub[];
extern "C" const unsigned char sfx_embedded_stub_end[];

int main(int argc, char** argv) {
#ifdef _WIN32
    // The tool works in UTF-8: the arguments as the wide command line has
    // them, the output for a UTF-8 console.
    std::vector<std::string> args;
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int i = 0; wide != nullptr && i < n; ++i) {
        int len = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string s(len > 0 ? (size_t)len - 1 : 0, '\0');
        if (len > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &s[0], len, nullptr, nullptr);
        args.push_back(s);
    }
    if (wide != nullptr) LocalFree(wide);
    std::vector<char*> utf8;
    for (std::string& s : args) utf8.push_back(&s[0]);
    utf8.push_back(nullptr);
    if (!args.empty()) {
        argc = (int)args.size();
        argv = utf8.data();
    }
    SetConsoleOutputCP(CP_UTF8);
#endif
    return sfxpack::RunCli(argc, argv, sfx_embedded_stub,
                           (size_t)(sfx_embedded_stub_end - sfx_embedded_stub));
}
