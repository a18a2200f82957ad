# SPDX-License-Identifier: Zlib
# The host tree: sfxcore, sfxpack and the tests.
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
find_library(SFX_LIBDEFLATE NAMES deflate REQUIRED)
find_path(SFX_LIBDEFLATE_INCLUDE libdeflate.h REQUIRED)
include(${CMAKE_SOURCE_DIR}/cmake/json_header.cmake)

option(SFX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(SFX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
option(SFX_COVERAGE "Build with gcov coverage counters (./run coverage)" OFF)
if(SFX_COVERAGE)
  # Atomic counters: the tool's threads would otherwise race on them, and a
  # counter gone negative makes gcov write lines gcovr cannot read.
  add_compile_options(--coverage -O0 -fprofile-update=atomic)
  add_link_options(--coverage)
endif()
option(SFX_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(SFX_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
add_compile_options(-Wall -Wextra -g)

add_library(sfxcore STATIC ${SFX_PORTABLE_SOURCES} ${SFX_NATIVE_SOURCES}
            ${CMAKE_SOURCE_DIR}/src/platform/platform_posix.cpp)
target_include_directories(sfxcore PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(sfxcore PUBLIC SFX_SCRAMBLE_KEY=${SFX_SCRAMBLE_KEY_C}
                           SFX_SCRAMBLE_KEY_HEX="${SFX_SCRAMBLE_KEY_HEX}")
target_link_libraries(sfxcore PUBLIC ZLIB::ZLIB)

# sfxpack with the stub built by the win32 tree inside it.
set(SFX_STUB_EXE "" CACHE FILEPATH "The sfxstub.exe that sfxpack embeds")
# The tool's sources: the portable ones, its OS layer for POSIX
# (*_posix.cpp) and libdeflate (*_libdeflate.cpp); the Windows tree takes
# the *_windows.cpp and *_zlib.cpp files instead.
file(GLOB SFXPACK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/sfxpack/*/*.cpp)
list(FILTER SFXPACK_SOURCES EXCLUDE REGEX "_(windows|zlib)\\.cpp$")
if(SFXPACK_SOURCES)
  if(NOT SFX_STUB_EXE OR NOT EXISTS "${SFX_STUB_EXE}")
    message(FATAL_ERROR "SFX_STUB_EXE must name the sfxstub.exe of the win32 tree (./run build does this)")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/tools/sfxpack/image/embedded_stub.S.in
                 ${CMAKE_BINARY_DIR}/embedded_stub.S @ONLY)
  enable_language(ASM)
  set_source_files_properties(${CMAKE_BINARY_DIR}/embedded_stub.S PROPERTIES
                              OBJECT_DEPENDS "${SFX_STUB_EXE}")
  list(FILTER SFXPACK_SOURCES EXCLUDE REGEX "main\\.cpp$")
  include(${CMAKE_SOURCE_DIR}/cmake/libdeflate_copy.cmake)
  add_library(sfxpackcore STATIC ${SFXPACK_SOURCES})
  target_include_directories(sfxpackcore PUBLIC ${CMAKE_SOURCE_DIR}/tools ${SFX_LIBDEFLATE_INCLUDE} ${SFX_JSON_INCLUDE})
  target_link_libraries(sfxpackcore PUBLIC sfxcore sfxinflate ${SFX_LIBDEFLATE} Threads::Threads)
  # The man page's date: the day of the configure run, or SOURCE_DATE_EPOCH's.
  string(TIMESTAMP SFXPACK_DATE "%Y-%m-%d" UTC)
  target_compile_definitions(sfxpackcore PUBLIC SFXPACK_VERSION="${PROJECT_VERSION}"
                             SFXPACK_DATE="${SFXPACK_DATE}")
  add_executable(sfxpack ${CMAKE_SOURCE_DIR}/tools/sfxpack/cli/main.cpp ${CMAKE_BINARY_DIR}/embedded_stub.S)
  target_link_libraries(sfxpack PRIVATE sfxpackcore)
  # The man page comes from the tool's own help table.
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/sfxpack.1
                     COMMAND sfxpack --man > ${CMAKE_BINARY_DIR}/sfxpack.1
                     DEPENDS sfxpack VERBATIM)
  add_custom_target(sfxpack_man ALL DEPENDS ${CMAKE_BINARY_DIR}/sfxpack.1)
  # So do the shell completions, installed where each shell looks for them.
  set(SFX_COMPLETIONS "")
  foreach(shell bash zsh fish)
    set(out ${CMAKE_BINARY_DIR}/completions/${shell})
    add_custom_command(OUTPUT ${out}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/completions
                       COMMAND sfxpack --completion ${shell} > ${out}
                       DEPENDS sfxpack VERBATIM)
    list(APPEND SFX_COMPLETIONS ${out})
  endforeach()
  add_custom_target(sfxpack_completions ALL DEPENDS ${SFX_COMPLETIONS})
  include(GNUInstallDirs)
  install(TARGETS sfxpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/completions/bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME sfxpack)
  install(FILES ${CMAKE_BINARY_DIR}/completions/zsh DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
          RENAME _sfxpack)
  install(FILES ${CMAKE_BINARY_DIR}/completions/fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
          RENAME sfxpack.fish)
  include(${CMAKE_SOURCE_DIR}/cmake/packaging.cmake)
endif()

if(SFX_FUZZ)
  include(${CMAKE_SOURCE_DIR}/cmake/fuzz.cmake)
  return()
endif()
option(SFX_TOOL_ONLY "Build sfxpack alone (the tree of the .deb): no tests, no benchmark tools" OFF)
if(SFX_TOOL_ONLY)
  return()
endif()

# The benchmark's own native tools.
add_executable(inflate_loop ${CMAKE_SOURCE_DIR}/bench/inflate_loop.cpp)
target_link_libraries(inflate_loop PRIVATE ZLIB::ZLIB)
target_compile_options(inflate_loop PRIVATE -O2)

enable_testing()
set(SFX_WIN32_BUILD "${CMAKE_SOURCE_DIR}/build/win32" CACHE PATH "The win32 build tree")
set(SFX_WINDOWS_TOOL_BUILDS "${CMAKE_SOURCE_DIR}/build" CACHE PATH
    "The folder of the Windows tool trees win-x86 and win-x64")
set(SFX_DIST_DIR "${CMAKE_SOURCE_DIR}/build/dist" CACHE PATH "Where ./run dist puts the packages to install")

# Test helpers shared by the unit and the end-to-end tests (tests/support),
# included as "tests/support/<name>.h".
file(GLOB SFX_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(test_support STATIC ${SFX_TEST_SUPPORT})
target_include_directories(test_support PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(test_support PUBLIC sfxcore)

# Unit tests: one executable per area (tests/unit/test_<area>.cpp).
file(GLOB SFX_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/test_*.cpp)
file(GLOB SFX_UNIT_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/support/*.cpp)
if(SFX_UNIT_SUPPORT)
  add_library(unit_support STATIC ${SFX_UNIT_SUPPORT})
  target_link_libraries(unit_support PUBLIC sfxcore test_support GTest::gtest)
  target_include_directories(unit_support PUBLIC ${CMAKE_SOURCE_DIR}/tests/unit)
  if(TARGET sfxpackcore)
    target_link_libraries(unit_support PUBLIC sfxpackcore)
  endif()
endif()
foreach(src IN LISTS SFX_UNIT_TESTS)
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE sfxcore test_support GTest::gtest GTest::gtest_main)
  if(TARGET unit_support)
    target_link_libraries(${name} PRIVATE unit_support)
  endif()
  if(TARGET sfxpackcore)
    target_link_libraries(${name} PRIVATE sfxpackcore)
  endif()
  add_test(NAME unit.${name} COMMAND ${name})
  set_tests_properties(unit.${name} PROPERTIES LABELS unit
                       ENVIRONMENT "SFX_SOURCE_DIR=${CMAKE_SOURCE_DIR};SFX_STUB_EXE=${SFX_STUB_EXE};SFXPACK=$<$<TARGET_EXISTS:sfxpack>:$<TARGET_FILE:sfxpack>>")
endforeach()

# The README's commands, run as a reader would paste them.
add_test(NAME docs.readme COMMAND bash ${CMAKE_SOURCE_DIR}/tests/docs/readme_commands.sh
         ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${SFX_WIN32_BUILD})
set_tests_properties(docs.readme PROPERTIES LABELS docs)

# A build with a scramble key of its own: sfxpack defaults to its stub's key.
# It builds two trees of its own and runs the stub under Wine.
add_test(NAME config.scramble_key COMMAND bash ${CMAKE_SOURCE_DIR}/tests/config/scramble_key.sh
         ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/altkey ${SFX_WIN32_BUILD} $<TARGET_FILE:sfxpack>)
set_tests_properties(config.scramble_key PROPERTIES LABELS e2e TIMEOUT 900)

# The floors of src/: no folder includes one above it.
add_test(NAME layout.floors COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/layout/floors.py ${CMAKE_SOURCE_DIR})
set_tests_properties(layout.floors PROPERTIES LABELS docs)
# Every source file names its licence in its first line.
add_test(NAME layout.licence COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/layout/licence.py ${CMAKE_SOURCE_DIR})
set_tests_properties(layout.licence PROPERTIES LABELS docs)
# The tool's system calls: only its OS homes include a system header or ask
# which system they are built for.
add_test(NAME layout.tool_os COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/layout/tool_os.py ${CMAKE_SOURCE_DIR})
set_tests_properties(layout.tool_os PROPERTIES LABELS docs)

# The .deb that ./run dist made, installed, used and removed again (as root;
# skipped otherwise).
add_test(NAME dist.deb COMMAND bash ${CMAKE_SOURCE_DIR}/tests/dist/deb_install.sh
         ${SFX_DIST_DIR}/sfxpack_${PROJECT_VERSION}_amd64.deb ${PROJECT_VERSION})
set_tests_properties(dist.deb PROPERTIES LABELS dist SKIP_RETURN_CODE 77 TIMEOUT 600)
# The Windows zips and SHA256SUMS of ./run dist (Debian's python3, which
# has pefile).
add_test(NAME dist.zips COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/dist/zips.py ${SFX_DIST_DIR}
         ${PROJECT_VERSION} ${SFX_STUB_EXE} ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_SOURCE_DIR}/LICENSE)
set_tests_properties(dist.zips PROPERTIES LABELS dist)
# The stub stays within its budget of 65,536 bytes.
add_test(NAME size.stub COMMAND bash ${CMAKE_SOURCE_DIR}/tests/size/stub_size.sh ${SFX_STUB_EXE})
set_tests_properties(size.stub PROPERTIES LABELS size)
# Two clean builds of the stub give the same bytes.
add_test(NAME repro.stub COMMAND bash ${CMAKE_SOURCE_DIR}/tests/repro/stub_twice.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(repro.stub PROPERTIES LABELS repro)

# End-to-end tests under Wine (not in the sanitizer tree: they test the
# real stub, which the sanitizers do not reach).
if(NOT SFX_SANITIZE)
  file(GLOB SFX_E2E_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/support/*.cpp)
  file(GLOB SFX_E2E_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/test_*.cpp)
  if(SFX_E2E_SUPPORT AND SFX_E2E_TESTS)
    add_library(e2e_support STATIC ${SFX_E2E_SUPPORT})
    target_include_directories(e2e_support PUBLIC ${CMAKE_SOURCE_DIR}/tests/e2e)
    target_link_libraries(e2e_support PUBLIC sfxcore test_support GTest::gtest)
    if(TARGET sfxpackcore)
      target_link_libraries(e2e_support PUBLIC sfxpackcore)
    endif()
    target_compile_definitions(e2e_support PUBLIC
      SFX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      SFX_WIN32_BUILD="${SFX_WIN32_BUILD}"
      SFX_WINDOWS_TOOL_BUILDS="${SFX_WINDOWS_TOOL_BUILDS}"
      SFX_HOST_BUILD="${CMAKE_BINARY_DIR}")
    foreach(src IN LISTS SFX_E2E_TESTS)
      get_filename_component(name ${src} NAME_WE)
      # Targets are prefixed: an e2e file may share its area's name with a
      # unit test file (test_extraction).
      set(target e2e_${name})
      add_executable(${target} ${src})
      target_link_libraries(${target} PRIVATE e2e_support GTest::gtest GTest::gtest_main)
      if(TARGET sfxpack)
        add_dependencies(${target} sfxpack)
      endif()
      add_test(NAME e2e.${name} COMMAND ${target})
      set_tests_properties(e2e.${name} PROPERTIES LABELS e2e TIMEOUT 900)
    endforeach()
  endif()
endif()
