// SPDX-License-Identifier: Zlib
// The early checks of a build.
#include "sfxpack/write/build_checks.h"

#include <cerrno>
#include <filesystem>

#include "sfxpack/write/build_options.h"
#include "sfxpack/base/exit_codes.h"
#include "sfxpack/base/messages.h"
#include "sfxpack/os/os_files.h"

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

// The folder of a path, "." for a bare name.
std::string FolderOf(const std::string& path) {
    std::string folder = os::Utf8(os::Path(path).parent_path());
    return folder.empty() ? "." : folder;
}

// What is at -o when it is no file.
const char* KindOf(const os::Info& st) {
    return st.isDevice ? "a device" : st.isFifo ? "a FIFO" : st.isSocket ? "a socket" : "not a regular file";
}

// Links within links end somewhere: as many as the system follows.
enum { LINK_HOPS_MAX = 40 };

}  // namespace

int ResolveOutputFile(const std::string& output, OutputFile* file, std::string* error) {
    std::string path = output;
    os::Info st;
    for (int hops = 0;; ++hops) {
        if (!os::Stat(path, false, &st)) {
            *error = FileError(path, errno) + " (-o " + Shown(output) + ")";
            return EXIT_IO;
        }
        if (!st.exists || !st.isLink) break;
        std::string target;
        if (hops == LINK_HOPS_MAX || !os::ReadLink(path, &target)) {
            *error = FileError(output, hops == LINK_HOPS_MAX ? ELOOP : errno);
            return EXIT_IO;
        }
        std::filesystem::path t = os::Path(target);
        path = t.is_absolute() ? target : os::Utf8(os::Path(FolderOf(path)) / t);
    }
    if (st.exists && !st.isRegular) {
        *error = (st.isDir ? FileError(output, EISDIR) : Shown(output) + ": " + KindOf(st)) +
                 "; -o names the package file to write";
        return EXIT_BAD_INPUT;
    }
    std::string folder = FolderOf(path);
    os::Info dir;
    bool stated = os::Stat(folder, true, &dir);
    if (!stated || !dir.exists || !dir.isDir) {
        *error = FileError(folder, !stated ? errno : !dir.exists ? ENOENT : ENOTDIR) + " (the folder of -o " +
                 Shown(output) + ")";
        return EXIT_IO;
    }
    // The temporary package is made there and renamed over the package.
    if (!os::FolderWritable(folder)) {
        *error = FileError(folder, errno) + " (the folder of -o " + Shown(output) + ")";
        return EXIT_IO;
    }
    file->path = path;
    file->exists = st.exists;
    return EXIT_OK_CODE;
}

int CheckBuildTargets(const BuildOptions& o, std::string* error) {
    OutputFile file;
    int rc = ResolveOutputFile(o.output, &file, error);
    if (rc == EXIT_BAD_INPUT && !o.dryRun) *error += " (--dry-run checks a build without writing one)";
    if (rc != EXIT_OK_CODE) return rc;
    if (!o.sign.cert.empty() && !Readable("--sign-cert", o.sign.cert, error)) return EXIT_IO;
    // With a token the key is a URI, not a file.
    if (!o.sign.key.empty() && !o.sign.UsesToken() && !Readable("--sign-key", o.sign.key, error)) return EXIT_IO;
    if (o.sign.UsesToken() && !Readable("--sign-pkcs11-module", o.sign.pkcs11Module, error)) return EXIT_IO;
    if (!o.sign.passFile.empty() && !Readable("--sign-pass-file", o.sign.passFile, error)) return EXIT_IO;
    return EXIT_OK_CODE;
}

}  // namespace sfxpack
