# SPDX-License-Identifier: Zlib
# A Windows tool tree: sfxpack.exe alone, for the processor of the toolchain
# (cmake/mingw-i686-posix.cmake or cmake/mingw-x86_64-posix.cmake), with the
# stub that the win32 tree built inside it (SFX_STUB_EXE), so that the 32-
# and the 64-bit tool write the same stub. A normal program (exceptions and
# the C++ library as usual). Where the Linux build uses libdeflate and iconv,
# this one uses zlib's deflate and the Win32 code-page calls (both prove
# chunks with the tool's copy of libdeflate's decompressor); the posix
# thread model's C++ library gives it std::thread.
find_library(SFX_ZLIB_STATIC NAMES libz.a REQUIRED)
include(${CMAKE_SOURCE_DIR}/cmake/json_header.cmake)
if(NOT SFX_STUB_EXE OR NOT EXISTS "${SFX_STUB_EXE}")
  message(FATAL_ERROR "SFX_STUB_EXE must name the sfxstub.exe of the win32 tree (./run build does this)")
endif()
# The tool's portable sources, its OS layer for Windows (*_windows.cpp) and
# zlib's deflate (*_zlib.cpp) in place of the POSIX and libdeflate files.
file(GLOB SFXPACK_WIN32_TOOL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/sfxpack/*/*.cpp)
list(FILTER SFXPACK_WIN32_TOOL_SOURCES EXCLUDE REGEX "_(posix|libdeflate)\\.cpp$")
configure_file(${CMAKE_SOURCE_DIR}/tools/sfxpack/image/embedded_stub.S.in
               ${CMAKE_BINARY_DIR}/embedded_stub.S @ONLY)
enable_language(ASM)
set_source_files_properties(${CMAKE_BINARY_DIR}/embedded_stub.S PROPERTIES
                            OBJECT_DEPENDS "${SFX_STUB_EXE}")
include(${CMAKE_SOURCE_DIR}/cmake/libdeflate_copy.cmake)
add_executable(sfxpack_tool ${SFX_PORTABLE_SOURCES} ${SFX_NATIVE_SOURCES} ${SFXPACK_WIN32_TOOL_SOURCES}
               ${CMAKE_BINARY_DIR}/embedded_stub.S)
target_include_directories(sfxpack_tool PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tools ${SFX_JSON_INCLUDE})
target_compile_definitions(sfxpack_tool PRIVATE SFX_SCRAMBLE_KEY=${SFX_SCRAMBLE_KEY_C}
                           SFX_SCRAMBLE_KEY_HEX="${SFX_SCRAMBLE_KEY_HEX}" WIN32_LEAN_AND_MEAN
                           SFXPACK_VERSION="${PROJECT_VERSION}")
target_compile_options(sfxpack_tool PRIVATE -O2 -Wall)
# -static takes the C++ library and winpthreads in: the program needs no DLL
# beside it.
# No link time in the header: the same sources give the same program.
target_link_options(sfxpack_tool PRIVATE -static -s -Wl,--no-insert-timestamp)
target_link_libraries(sfxpack_tool PRIVATE sfxinflate ${SFX_ZLIB_STATIC} shell32)
set_target_properties(sfxpack_tool PROPERTIES OUTPUT_NAME sfxpack SUFFIX .exe)
