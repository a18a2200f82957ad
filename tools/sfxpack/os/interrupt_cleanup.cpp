// SPDX-License-Identifier: Zlib
// The table of registered temporary files and the handlers that remove them
// when the run is interrupted.
//
// Each slot moves FREE -> WRITING (the registering thread owns it and
// stores the path) -> READY (visible to the handler) and back to FREE when
// dropped. The handler claims a READY slot with READY -> CLEANING before it
// reads the path, and Drop frees only a slot it takes back from READY, so a
// path is never freed or replaced while the handler reads it. The path
// strings are allocated at registration, never in the handler.
//
// Threads go on running while the handler works. A file registered after
// the handler has walked the table is removed by the registering thread
// itself, which sees the interruption flag after publishing its slot (the
// flag is set before the walk; with sequentially consistent atomics one of
// the two sees the other). What is left is the moment between a file's
// creation and its registration.
#include "sfxpack/os/interrupt_cleanup.h"

#include <atomic>
#include <cstring>

#include "sfxpack/os/os_files.h"

namespace sfxpack {
namespace {

enum SlotState { FREE, WRITING, READY, CLEANING };

struct Slot {
    std::atomic<int> state{FREE};
    char* path = nullptr;
};

static_assert(ATOMIC_INT_LOCK_FREE == 2, "the handler needs lock-free atomics");

Slot g_slots[MAX_REGISTERED_TEMP_FILES];
std::atomic<int> g_interrupted{0};
std::atomic<long> g_child{0};
std::atomic<int> g_installed{0};

// Every file still registered, removed; the child that writes one ended
// first. Safe in a signal handler.
void OnInterrupt() {
    g_interrupted.store(1);
    long child = g_child.load();
    if (child > 0) os::EndChildFromHandler(child);
    for (Slot& s : g_slots) {
        int ready = READY;
        if (s.state.compare_exchange_strong(ready, CLEANING)) os::RemoveFromHandler(s.path);
    }
}

}  // namespace

bool TempFileRegistration::Register(const std::string& path) {
    Drop();
    if (g_installed.exchange(1) == 0) os::InstallInterruptHandler(OnInterrupt);
    for (int i = 0; i < MAX_REGISTERED_TEMP_FILES; ++i) {
        int free = FREE;
        if (!g_slots[i].state.compare_exchange_strong(free, WRITING)) continue;
        delete[] g_slots[i].path;
        g_slots[i].path = new char[path.size() + 1];
        std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
        g_slots[i].state.store(READY);
        slot_ = i;
        if (g_interrupted.load()) {
            // The handler may have walked the table already.
            (void)os::Remove(path);
            os::WaitForTheEnd();
        }
        return true;
    }
    return false;
}

void TempFileRegistration::Drop() {
    if (slot_ < 0) return;
    int ready = READY;
    // A slot the handler holds stays with it: the process is ending.
    if (!g_slots[slot_].state.compare_exchange_strong(ready, FREE)) os::WaitForTheEnd();
    slot_ = -1;
}

TempFileRegistration& TempFileRegistration::operator=(TempFileRegistration&& other) noexcept {
    if (this != &other) {
        Drop();
        slot_ = other.slot_;
        other.slot_ = -1;
    }
    return *this;
}

int MakeRegisteredTemp(const std::string& prefix, bool executable, std::string* path,
                       TempFileRegistration* registration, bool* tableFull) {
    *tableFull = false;
    int fd = os::MakeTemp(prefix, path);
    if (fd < 0) return -1;
    if (!registration->Register(*path)) {
        os::Close(fd);
        (void)os::Remove(*path);
        path->clear();
        *tableFull = true;
        return -1;
    }
    os::ApplyDefaultMode(fd, executable);
    return fd;
}

void TrackChildForInterrupt(long pid) { g_child.store(pid); }

}  // namespace sfxpack
