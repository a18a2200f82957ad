# SPDX-License-Identifier: Zlib
# The win32 tree: sfxstub.exe, small and static, plus the Windows helpers.
enable_language(RC)
include(${CMAKE_SOURCE_DIR}/cmake/zlib_inflate.cmake)

set(SFX_STUB_FLAGS -Os -ffunction-sections -fno-exceptions -fno-rtti
    -fno-asynchronous-unwind-tables -fno-threadsafe-statics -Wall -Wextra)

include(${CMAKE_SOURCE_DIR}/cmake/placeholder.cmake)
sfx_write_placeholder(${CMAKE_BINARY_DIR}/descriptor_placeholder.rc)

add_executable(sfxstub WIN32 ${SFX_PORTABLE_SOURCES} ${SFX_WIN32_SOURCES}
               ${CMAKE_SOURCE_DIR}/res/sfxstub.rc)
target_include_directories(sfxstub PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/res
                           ${CMAKE_BINARY_DIR})
target_compile_definitions(sfxstub PRIVATE SFX_SCRAMBLE_KEY=${SFX_SCRAMBLE_KEY_C} WIN32_LEAN_AND_MEAN)
target_compile_options(sfxstub PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${SFX_STUB_FLAGS}>)
# --no-insert-timestamp: the image carries no link time (TimeDateStamp 0),
# so two builds of one commit give the same bytes, and so do the packages
# made from them.
target_link_options(sfxstub PRIVATE -Wl,--gc-sections -s -static -mwindows -Wl,--no-insert-timestamp
                    -Wl,-T,${CMAKE_SOURCE_DIR}/cmake/stub_sections.ld)
set_target_properties(sfxstub PROPERTIES LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/stub_sections.ld)
target_link_libraries(sfxstub PRIVATE sfxzlib gdi32 user32 kernel32)
set_target_properties(sfxstub PROPERTIES OUTPUT_NAME sfxstub SUFFIX .exe)
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 1252")

# Windows test helpers and example programs: one C file, one program.
file(GLOB SFX_HELPERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/helpers/*.c
     ${CMAKE_SOURCE_DIR}/examples/programs/*.c ${CMAKE_SOURCE_DIR}/bench/programs/*.c)
foreach(src IN LISTS SFX_HELPERS)
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_compile_options(${name} PRIVATE -O2 -Wall)
  target_link_options(${name} PRIVATE -static -s)
  # The benchmark's floor program inflates with the stub's zlib.
  if(name STREQUAL "floor")
    target_link_libraries(${name} PRIVATE sfxzlib)
  endif()
  target_link_libraries(${name} PRIVATE user32 gdi32 kernel32)
  # resreader reads version information and icons as Explorer does.
  if(name STREQUAL "resreader")
    target_link_libraries(${name} PRIVATE version shell32)
  endif()
  # The follow-on programs (the test recorder, the examples' SETUP) are GUI
  # programs, as a packaged SETUP is: a console program started by the
  # windowless stub would get a console window of its own on the desktop.
  if(name STREQUAL "recorder" OR src MATCHES "/examples/programs/")
    target_link_options(${name} PRIVATE -mwindows)
  endif()
endforeach()

# sfxpack.exe is built by trees of its own (cmake/windows_tool.cmake): its
# compilers use the posix thread model, the stub's the win32 one.
