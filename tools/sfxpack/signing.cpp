// Running osslsigncode: no shell, its output kept for the message.
#include "sfxpack/signing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace sfxpack {

std::string OsslsigncodeProgram() {
    const char* p = std::getenv("SFXPACK_OSSLSIGNCODE");
    return p && *p ? p : "osslsigncode";
}

bool SignPackageFile(const SignOptions& o, const std::string& in, const std::string& out, std::string* error) {
    std::string program = OsslsigncodeProgram();
    std::vector<std::string> args = {program, "sign", "-certs", o.cert, "-key", o.key, "-h", "sha256"};
    if (!o.passFile.empty()) args.insert(args.end(), {"-readpass", o.passFile});
    if (!o.timestampUrl.empty()) args.insert(args.end(), {"-ts", o.timestampUrl});
    if (!o.description.empty()) args.insert(args.end(), {"-n", o.description});
    args.insert(args.end(), {"-in", in, "-out", out});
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
    pid_t pid;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        *error = "cannot run " + program + ": " + std::strerror(rc) + " (install osslsigncode, or name it in SFXPACK_OSSLSIGNCODE)";
        return false;
    }
    std::string output;
    char buf[4096];
    for (;;) {
        ssize_t got = ::read(pipeFds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(buf, (size_t)got);
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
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

}  // namespace sfxpack
