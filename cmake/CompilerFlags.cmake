# One place for the warning and hardening flags every target of the project shares.
add_library(tolvin_flags INTERFACE)
target_compile_options(tolvin_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wimplicit-fallthrough)
target_compile_definitions(tolvin_flags INTERFACE _GLIBCXX_ASSERTIONS)
# Every include is written from the source root: "engine/rom/rom_rebuild.h".
target_include_directories(tolvin_flags INTERFACE ${PROJECT_SOURCE_DIR})
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 reports std::string concatenation inlined at -O2 as overlapping memcpy
  # (GCC bug 105329), a false alarm that -Werror would turn into a failed build.
  target_compile_options(tolvin_flags INTERFACE -Wno-restrict)
endif()
if(TOLVIN_WERROR)
  target_compile_options(tolvin_flags INTERFACE -Werror)
endif()
if(TOLVIN_SANITIZE)
  target_compile_options(tolvin_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tolvin_flags INTERFACE -fsanitize=address,undefined)
endif()

# lld links the large sanitizer programs several times faster than the default ld.bfd; the
# build falls back to the default linker where lld is missing.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TOLVIN_HAVE_LLD)
if(TOLVIN_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# The Qt headers are precompiled for the window code and its tests. ccache caches such compiles only
# when told to overlook the time stamps a precompiled header carries.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
