// Running osslsigncode: no shell, its output kept for the message.
#include "sfxpack/signing.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sfxpack/interrupt_cleanup.h"
#include "sfxpack/os_files.h"

namespace sfxpack {

std::string OsslsigncodeProgram() {
    const char* p = std::getenv("SFXPACK_OSSLSIGNCODE");
    return p && *p ? p : "osslsigncode";
}

namespace {

std::vector<std::string> Arguments(const SignOptions& o, const std::string& program, const std::string& in,
                                   const std::string& out) {
    std::vector<std::string> args = {program, "sign", "-certs", o.cert, "-key", o.key, "-h", "sha256"};
    if (!o.passFile.empty()) args.insert(args.end(), {"-readpass", o.passFile});
    if (!o.timestampUrl.empty()) args.insert(args.end(), {"-ts", o.timestampUrl});
    if (!o.description.empty()) args.insert(args.end(), {"-n", o.description});
    args.insert(args.end(), {"-in", in, "-out", out});
    return args;
}

}  // namespace

#ifdef _WIN32

// One argument as the C runtime splits command lines: quoted, backslashes
// doubled only where they precede a quote.
static std::wstring QuoteArgument(const std::wstring& a) {
    if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
    std::wstring q = L"\"";
    size_t slashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        q.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        q += c;
    }
    q.append(slashes * 2, L'\\');
    return q + L"\"";
}

static std::wstring WideOf(const std::string& utf8) { return os::Path(utf8).wstring(); }

bool SignPackageFile(const SignOptions& o, const std::string& in, const std::string& out, std::string* error) {
    std::string program = OsslsigncodeProgram();
    std::wstring line;
    for (const std::string& a : Arguments(o, program, in, out)) line += (line.empty() ? L"" : L" ") + QuoteArgument(WideOf(a));
    STARTUPINFOW si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        *error = "cannot run " + program + ": error " + std::to_string(GetLastError()) +
                 " (install osslsigncode, or name it in SFXPACK_OSSLSIGNCODE)";
        return false;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (code != 0) {
        (void)os::Remove(out);
        *error = program + " could not sign the package (exit code " + std::to_string(code) + ")";
        return false;
    }
    return true;
}

#else

bool SignPackageFile(const SignOptions& o, const std::string& in, const std::string& out, std::string* error) {
    std::string program = OsslsigncodeProgram();
    std::vector<std::string> args = Arguments(o, program, in, out);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        *error = std::string("cannot run ") + program + ": " + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    // The interruption signals wait from before the program starts until it
    // is registered: one that came in between would find no program to end,
    // and it would be left running. The program starts with the mask as it was.
    sigset_t interrupts, saved;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    sigaddset(&interrupts, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &interrupts, &saved);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &saved);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        ::close(pipeFds[0]);
        *error = "cannot run " + program + ": " + std::strerror(rc) + " (install osslsigncode, or name it in SFXPACK_OSSLSIGNCODE)";
        return false;
    }
    std::string output;
    int status = 0;
    {
        // Until it is reaped, an interruption ends the program before
        // removing the file it writes.
        InterruptChild child(pid);
        ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        char buf[4096];
        for (;;) {
            ssize_t got = ::read(pipeFds[0], buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            output.append(buf, (size_t)got);
        }
        ::close(pipeFds[0]);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        (void)::unlink(out.c_str());
        // Its first lines say what went wrong; OpenSSL's error stack after
        // them repeats it.
        size_t pos = 0;
        for (int lines = 0; (pos = output.find('\n', pos)) != std::string::npos; ++pos)
            if (++lines == 6) {
                output.erase(pos);
                break;
            }
        while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
        *error = program + " could not sign the package" + (output.empty() ? std::string() : ":\n" + output);
        return false;
    }
    return true;
}

#endif

}  // namespace sfxpack
