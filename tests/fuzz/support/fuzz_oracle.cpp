// SPDX-License-Identifier: Zlib
// Path resolution the way Win32 normalises a name: separators are '\' and
// '/', "." stays, ".." climbs, and trailing dots and blanks of a component
// are dropped.
#include "fuzz_oracle.h"

#include <vector>

static bool IsShiftJisLead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

bool ResolvesBelow(const std::string& relative, bool shiftJis) {
    if (relative.empty()) return false;
    if (relative.find(':') != std::string::npos) return false;
    if (relative[0] == '\\' || relative[0] == '/') return false;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i <= relative.size(); ++i) {
        if (i < relative.size() && shiftJis && IsShiftJisLead((unsigned char)relative[i]) &&
            i + 1 < relative.size()) {
            ++i;
            continue;
        }
        if (i < relative.size() && relative[i] != '\\' && relative[i] != '/') continue;
        std::string c = relative.substr(start, i - start);
        start = i + 1;
        if (c == ".") continue;
        if (c == "..") {
            if (--depth < 0) return false;
            continue;
        }
        std::string stripped = c;
        while (!stripped.empty() && (stripped.back() == '.' || stripped.back() == ' '))
            stripped.pop_back();
        if (stripped.empty()) {
            // An empty component (two separators, or a trailing one) stays
            // where it is; one made of dots and blanks may climb.
            if (c.empty()) continue;
            return false;
        }
        ++depth;
    }
    return depth > 0;
}

// Every undefined behaviour the sanitizer finds ends the run like a crash,
// so that libFuzzer keeps the input.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
