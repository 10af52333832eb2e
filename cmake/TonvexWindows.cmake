# The Windows build (cmake/windows-x86_64.cmake): the programs alone, with
# no sound (FluidSynth is not in the toolchain), linked statically so each
# .exe runs by itself, and `cpack -G ZIP` to put them in a zip.
enable_language(RC)
set(TONVEX_TESTS OFF CACHE BOOL "Build the tests" FORCE)
set(TONVEX_BENCH OFF CACHE BOOL "Build the benchmark where Google Benchmark is found" FORCE)
set(TONVEX_RENDER OFF CACHE BOOL "Build the renders to sound where FluidSynth and the SoundFont are found" FORCE)
add_link_options(-static)
# MinGW's own printf, as C99 has it (%zu, two exponent digits), not the
# system's older one: the same text as on Linux.
# GCC checks a printf format against the system's, though: the formats are
# checked by the Linux build.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)
add_compile_options(-Wno-format)

# The header-only libraries are Debian's, from the host's /usr/include:
# only their own folders are put on the path, never the host's C headers.
# toml++ is taken header-only, its compiled library being the host's.
set(TONVEX_HOST_INCLUDE ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${TONVEX_HOST_INCLUDE})
foreach(dir CLI nlohmann toml++)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} not found: run scripts/deps.sh windows")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${TONVEX_HOST_INCLUDE}/${dir} SYMBOLIC)
endforeach()
add_library(CLI11::CLI11 INTERFACE IMPORTED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
foreach(target CLI11::CLI11 nlohmann_json::nlohmann_json tomlplusplus::tomlplusplus)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${TONVEX_HOST_INCLUDE})
endforeach()
set_target_properties(tomlplusplus::tomlplusplus PROPERTIES INTERFACE_COMPILE_DEFINITIONS TOML_HEADER_ONLY=1)

# Every program carries the manifest that makes its narrow strings UTF-8.
set(TONVEX_WINDOWS_RC ${CMAKE_CURRENT_LIST_DIR}/windows/tonvex.rc)
