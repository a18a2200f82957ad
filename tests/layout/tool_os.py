#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""The tool's system-call homes: only they talk to the operating system.

In tools/sfxpack, the files that call the system themselves are its homes:
os/os_files_posix.cpp and os/os_files_windows.cpp (the tool's own OS layer,
one per system) and os/tool_platform_windows.cpp (the core's seam for the
Windows tool). Every other file, in every folder, is portable: it includes
only the C and C++ standard headers, the compression libraries and the
compiler's intrinsics, and it holds no test of the system it is built for
(_WIN32, __linux__, ...). The
standard library's own portable faces of the system (std::thread,
std::filesystem, std::getenv) count as portable.

Prints every break of these rules and fails when there is one.

Usage: tool_os.py SOURCE_DIR
"""
import pathlib
import re
import sys

HOMES = {"os/os_files_posix.cpp", "os/os_files_windows.cpp", "os/tool_platform_windows.cpp"}

CXX_HEADERS = set("""
algorithm any array atomic bitset cassert cctype cerrno cfloat chrono cinttypes climits clocale cmath
condition_variable csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cwchar cwctype
deque exception filesystem functional initializer_list iomanip ios iosfwd iostream istream iterator limits
list map memory mutex new numeric optional ostream queue random ratio regex set shared_mutex sstream stack
stdexcept streambuf string string_view system_error thread tuple type_traits typeinfo unordered_map
unordered_set utility variant vector
""".split())
C_HEADERS = set("""
assert.h ctype.h errno.h float.h inttypes.h limits.h locale.h math.h setjmp.h signal.h stdarg.h stddef.h
stdint.h stdio.h stdlib.h string.h time.h wchar.h wctype.h
""".split())
# Libraries and compiler headers that are the same on every system.
OTHER_HEADERS = {"zlib.h", "libdeflate.h", "libdeflate_blocks.h", "nlohmann/json.hpp", "cpuid.h", "immintrin.h"}
# Standard C headers that are also where a system's signal and locale calls
# live: the homes use them; a portable file has no need to.
HOME_ONLY_C = {"signal.h", "locale.h", "csignal", "clocale"}

INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>')
SYSTEM_TEST = re.compile(r'\b(_WIN32|_WIN64|__linux__|__unix__|__APPLE__|_MSC_VER|__MINGW32__|__MINGW64__)\b')


def main() -> int:
    tool = pathlib.Path(sys.argv[1]) / "tools" / "sfxpack"
    allowed = (CXX_HEADERS | C_HEADERS | OTHER_HEADERS) - HOME_ONLY_C
    problems = []
    for path in sorted(tool.rglob("*")):
        if path.suffix not in (".h", ".cpp") or path.relative_to(tool).as_posix() in HOMES:
            continue
        rel = path.relative_to(tool.parent.parent)
        for number, line in enumerate(path.read_text(encoding="latin-1").splitlines(), 1):
            m = INCLUDE.match(line)
            if m and m.group(1) not in allowed:
                problems.append(f"{rel}:{number}: includes <{m.group(1)}>, a system header outside the OS homes")
            if line.lstrip().startswith("#") and SYSTEM_TEST.search(line):
                problems.append(f"{rel}:{number}: tests which system it is built for outside the OS homes")
    for home in sorted(HOMES):
        if not (tool / home).is_file():
            problems.append(f"tools/sfxpack/{home}: an OS home this check names is gone (update tests/layout/tool_os.py)")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
