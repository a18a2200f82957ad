# SPDX-License-Identifier: Zlib
# The fuzz tree (build/fuzz, clang): every tests/fuzz/fuzz_<target>.cpp is a
# libFuzzer program over sfxcore, built with AddressSanitizer and
# UndefinedBehaviorSanitizer.
file(GLOB SFX_FUZZ_TARGETS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_*.cpp)
file(GLOB SFX_FUZZ_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/support/*.cpp)
foreach(src IN LISTS SFX_FUZZ_TARGETS)
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src} ${SFX_FUZZ_SUPPORT})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz/support ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE sfxcore)
  if(TARGET sfxpackcore)
    target_link_libraries(${name} PRIVATE sfxpackcore)
  endif()
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  # The stub image, for targets that build packages on it.
  target_compile_definitions(${name} PRIVATE SFX_FUZZ_STUB_EXE="${SFX_STUB_EXE}")
endforeach()
