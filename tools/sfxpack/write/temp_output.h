// SPDX-License-Identifier: Zlib
// The package being written: a temporary file beside the target, renamed
// over it only when complete (and signed, when asked), removed otherwise.
// The target is the file -o names: through a symbolic link, the file the
// link names (the link stays). A package replaced keeps the old file's mode
// and, where allowed, its owner and group; it is a new file, so other hard
// links to the old one keep the old package.
#ifndef SFXPACK_TEMP_OUTPUT_H
#define SFXPACK_TEMP_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <cerrno>
#include <cstring>

#include "sfxpack/write/build_checks.h"
#include "sfxpack/base/exit_codes.h"
#include "sfxpack/os/interrupt_cleanup.h"
#include "sfxpack/os/os_files.h"
#include "sfxpack/write/signing.h"

namespace sfxpack {

// The temporary output: beside the target, removed unless committed.
class TempOutput {
public:
    ~TempOutput() {
        if (fd_ >= 0) os::Close(fd_);
        if (!path_.empty() && !committed_) (void)os::Remove(path_);
    }
    // An interruption removes the file as long as it is registered.
    bool Open(const std::string& target, std::string* error) {
        if (ResolveOutputFile(target, &file_, error) != EXIT_OK_CODE) return false;
        bool tableFull = false;
        fd_ = MakeRegisteredTemp(file_.path + ".sfxpack-", true, &path_, &registration_, &tableFull);
        if (fd_ >= 0) return true;
        *error = target + (tableFull ? ": too many temporary files at once"
                                     : ": cannot create a temporary file beside it: " + std::string(std::strerror(errno)));
        path_.clear();
        return false;
    }
    bool Write(const void* data, size_t n, std::string* error, const std::string& target) {
        if (!os::WriteAll(fd_, data, n)) {
            *error = target + ": write failed: " + std::strerror(errno);
            return false;
        }
        return true;
    }
    bool WriteAt(uint64_t offset, const void* data, size_t n, std::string* error, const std::string& target) {
        if (!os::WriteAt(fd_, offset, data, n)) {
            *error = target + ": write failed: " + std::strerror(errno);
            return false;
        }
        return true;
    }
    // Bytes written before, read back.
    bool ReadAt(uint64_t offset, void* data, size_t n, std::string* error, const std::string& target) {
        if (os::ReadAt(fd_, offset, data, n) != (long long)n) {
            *error = target + ": cannot read back what was written: " + std::strerror(errno);
            return false;
        }
        return true;
    }
    bool Close(const std::string& target, std::string* error) {
        if (fd_ < 0) return true;
        bool ok = os::SyncAndClose(fd_);
        fd_ = -1;
        if (!ok) {
            *error = target + ": write failed: " + std::strerror(errno);
            return false;
        }
        return true;
    }
    // Replace the temporary file by its signed copy.
    bool Sign(const SignOptions& sign, const std::string& target, std::string* error) {
        if (!Close(target, error)) return false;
        std::string signedPath = path_ + ".signed";
        // Registered before the signing program makes it.
        TempFileRegistration signedRegistration;
        if (!signedRegistration.Register(signedPath)) {
            *error = target + ": too many temporary files at once";
            return false;
        }
        if (!SignPackageFile(sign, path_, signedPath, error)) return false;
        if (!os::RenameReplace(signedPath, path_)) {
            *error = target + ": " + std::strerror(errno);
            (void)os::Remove(signedPath);
            return false;
        }
        return true;
    }
    bool Commit(const std::string& target, std::string* error) {
        if (!Close(target, error)) return false;
        if (file_.exists) os::KeepOwnerAndMode(path_, file_.path);
        if (!os::RenameReplace(path_, file_.path)) {
            *error = target + ": cannot rename the finished package into place: " + std::strerror(errno);
            return false;
        }
        committed_ = true;
        registration_.Drop();
        return true;
    }

private:
    OutputFile file_;
    std::string path_;
    TempFileRegistration registration_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace sfxpack

#endif
