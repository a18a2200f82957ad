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
#include "sfxpack/interrupt_cleanup.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "sfxpack/os_files.h"
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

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
void RemoveRegistered() {
#ifndef _WIN32
    long child = g_child.load();
    if (child > 0) {
        (void)::kill((pid_t)child, SIGTERM);
        int status;
        while (::waitpid((pid_t)child, &status, 0) < 0 && errno == EINTR) {
        }
    }
#endif
    for (Slot& s : g_slots) {
        int ready = READY;
        if (s.state.compare_exchange_strong(ready, CLEANING)) {
#ifdef _WIN32
            (void)os::Remove(s.path);
#else
            (void)::unlink(s.path);
#endif
        }
    }
}

#ifdef _WIN32

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    g_interrupted.store(1);
    RemoveRegistered();
    return FALSE;  // the default handler ends the process
}

void Install() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

#else

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnSignal(int sig) {
    int savedErrno = errno;
    g_interrupted.store(1);
    RemoveRegistered();
    // End by the same signal, so that the parent sees how the run ended.
    (void)::signal(sig, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    (void)::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    (void)::raise(sig);
    errno = savedErrno;
}

void Install() {
    for (int sig : kSignals) {
        struct sigaction old;
        // A signal the caller chose to ignore (nohup, a background job)
        // stays ignored.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        for (int other : kSignals) sigaddset(&sa.sa_mask, other);
        (void)::sigaction(sig, &sa, nullptr);
    }
}

#endif

// The interrupted process is ending: this thread waits for it.
[[noreturn]] void WaitForTheEnd() {
    for (;;) {
#ifdef _WIN32
        Sleep(INFINITE);
#else
        ::pause();
#endif
    }
}

}  // namespace

bool TempFileRegistration::Register(const std::string& path) {
    Drop();
    if (g_installed.exchange(1) == 0) Install();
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
#ifdef _WIN32
            (void)os::Remove(path);
#else
            (void)::unlink(path.c_str());
#endif
            WaitForTheEnd();
        }
        return true;
    }
    return false;
}

void TempFileRegistration::Drop() {
    if (slot_ < 0) return;
    int ready = READY;
    // A slot the handler holds stays with it: the process is ending.
    if (!g_slots[slot_].state.compare_exchange_strong(ready, FREE)) WaitForTheEnd();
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

InterruptChild::InterruptChild(long pid) { g_child.store(pid); }
InterruptChild::~InterruptChild() { g_child.store(0); }

}  // namespace sfxpack
