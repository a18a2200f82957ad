// The early checks of a build.
#include "sfxpack/build_checks.h"

#include <cerrno>
#include <filesystem>

#include "sfxpack/messages.h"
#include "sfxpack/os_files.h"

namespace sfxpack {
namespace {

// A file that must be readable: false with the message.
bool Readable(const char* option, const std::string& path, std::string* error) {
    os::Info st;
    bool stated = os::Stat(path, true, &st);
    if (!stated || !st.exists || !st.isRegular) {
        *error = (!stated ? FileError(path, errno) : !st.exists ? FileError(path, ENOENT) : NotARegularFile(path, st.isDir)) +
                 " (" + option + ")";
        return false;
    }
    int fd = os::OpenRead(path);
    if (fd < 0) {
        *error = FileError(path, errno) + " (" + option + ")";
        return false;
    }
    os::Close(fd);
    return true;
}

}  // namespace

int CheckBuildTargets(const BuildOptions& o, std::string* error) {
    os::Info st;
    if (os::Stat(o.output, true, &st) && st.exists && st.isDir) {
        *error = FileError(o.output, EISDIR) + "; -o names the package file to write";
        return EXIT_BAD_INPUT;
    }
    std::string folder = os::Utf8(os::Path(o.output).parent_path());
    if (folder.empty()) folder = ".";
    os::Info dir;
    bool stated = os::Stat(folder, true, &dir);
    if (!stated || !dir.exists || !dir.isDir) {
        *error = FileError(folder, !stated ? errno : !dir.exists ? ENOENT : ENOTDIR) + " (the folder of -o " +
                 Shown(o.output) + ")";
        return EXIT_IO;
    }
    // The temporary package is made there and renamed over the package.
    if (!os::FolderWritable(folder)) {
        *error = FileError(folder, errno) + " (the folder of -o " + Shown(o.output) + ")";
        return EXIT_IO;
    }
    if (!o.sign.cert.empty() && !Readable("--sign-cert", o.sign.cert, error)) return EXIT_IO;
    // With a token the key is a URI, not a file.
    if (!o.sign.key.empty() && !o.sign.UsesToken() && !Readable("--sign-key", o.sign.key, error)) return EXIT_IO;
    if (o.sign.UsesToken() && !Readable("--sign-pkcs11-module", o.sign.pkcs11Module, error)) return EXIT_IO;
    if (!o.sign.passFile.empty() && !Readable("--sign-pass-file", o.sign.passFile, error)) return EXIT_IO;
    return EXIT_OK_CODE;
}

}  // namespace sfxpack
