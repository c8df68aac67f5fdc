# Locates the official BLAKE3 C sources that Debian ships inside
# librust-blake3-dev and builds them as the static library BLAKE3::BLAKE3,
# with the x86-64 SIMD assembly where it applies and the portable code always.
find_path(BLAKE3_SOURCE_DIR blake3.h
  PATHS /usr/share/cargo/registry
  PATH_SUFFIXES blake3-1.3.1/c blake3/c
  NO_DEFAULT_PATH)
if(NOT BLAKE3_SOURCE_DIR)
  file(GLOB _blake3_candidates /usr/share/cargo/registry/blake3-*/c/blake3.h)
  if(_blake3_candidates)
    list(SORT _blake3_candidates)
    list(GET _blake3_candidates -1 _blake3_header)
    get_filename_component(BLAKE3_SOURCE_DIR "${_blake3_header}" DIRECTORY)
  endif()
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(BLAKE3 REQUIRED_VARS BLAKE3_SOURCE_DIR)

if(BLAKE3_FOUND AND NOT TARGET BLAKE3::BLAKE3)
  set(_b ${BLAKE3_SOURCE_DIR})
  set(_srcs ${_b}/blake3.c ${_b}/blake3_dispatch.c ${_b}/blake3_portable.c)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    list(APPEND _srcs
      ${_b}/blake3_sse2_x86-64_unix.S ${_b}/blake3_sse41_x86-64_unix.S
      ${_b}/blake3_avx2_x86-64_unix.S ${_b}/blake3_avx512_x86-64_unix.S)
    set(_defs "")
  else()
    set(_defs BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
  endif()
  add_library(zov_blake3 STATIC ${_srcs})
  target_include_directories(zov_blake3 SYSTEM PUBLIC ${_b})
  target_compile_definitions(zov_blake3 PRIVATE ${_defs})
  set_target_properties(zov_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # The vendor code is compiled optimised even in Debug builds: it is hot and already tested.
  target_compile_options(zov_blake3 PRIVATE -O3)
  add_library(BLAKE3::BLAKE3 ALIAS zov_blake3)
endif()
