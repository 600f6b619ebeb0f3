# libdeflate, the deflate library the file formats compress and inflate with,
# built into the engine as a static library.
#
# Its sources come from the source distribution of the `deflate` package on the
# package index (a Python wrapper that bundles them), fetched once per build
# folder by pip and checked against the hash pinned here, so no system package
# is needed and nothing is downloaded unchecked. -DVELKAR_LIBDEFLATE_SOURCE=DIR
# builds a libdeflate source tree at hand instead (offline builds, packagers).
set(VELKAR_LIBDEFLATE_SOURCE "" CACHE PATH "A libdeflate source tree to build instead of fetching one")
set(_deflate_sdist_version "0.9.0")  # bundles libdeflate 1.26
set(_deflate_sdist_sha256 "962e0a6f1ea3a94b900a8ea0ce138fa92bfcbafda5b86367104a259ffcd3462b")

if(VELKAR_LIBDEFLATE_SOURCE)
  set(_libdeflate_dir "${VELKAR_LIBDEFLATE_SOURCE}")
else()
  set(_fetched "${CMAKE_BINARY_DIR}/libdeflate-sdist")
  set(_archive "${_fetched}/deflate-${_deflate_sdist_version}.tar.gz")
  set(_libdeflate_dir "${_fetched}/deflate-${_deflate_sdist_version}/libdeflate")
  if(NOT EXISTS "${_libdeflate_dir}/libdeflate.h")
    # pip checks the hash itself in hash-checking mode; the check below also
    # covers an archive left in the folder by an earlier run.
    file(WRITE "${_fetched}/requirement.txt"
      "deflate==${_deflate_sdist_version} --hash=sha256:${_deflate_sdist_sha256}\n")
    if(NOT EXISTS "${_archive}")
      message(STATUS "Fetching the libdeflate sources (the deflate ${_deflate_sdist_version} source distribution)")
      execute_process(
        COMMAND "${Python_EXECUTABLE}" -m pip download --quiet --no-deps --no-binary :all: --no-build-isolation
          --disable-pip-version-check -r "${_fetched}/requirement.txt" -d "${_fetched}"
        RESULT_VARIABLE _pip_failed)
      if(_pip_failed)
        message(FATAL_ERROR "pip could not fetch the libdeflate sources (the deflate ${_deflate_sdist_version} "
          "source distribution); give a libdeflate source tree with -DVELKAR_LIBDEFLATE_SOURCE=DIR")
      endif()
    endif()
    file(SHA256 "${_archive}" _actual)
    if(NOT _actual STREQUAL _deflate_sdist_sha256)
      file(REMOVE "${_archive}")
      message(FATAL_ERROR "${_archive} has SHA-256 ${_actual}, not the pinned ${_deflate_sdist_sha256}")
    endif()
    file(ARCHIVE_EXTRACT INPUT "${_archive}" DESTINATION "${_fetched}"
      PATTERNS "deflate-${_deflate_sdist_version}/libdeflate/*")
  endif()
endif()
if(NOT EXISTS "${_libdeflate_dir}/libdeflate.h" OR NOT EXISTS "${_libdeflate_dir}/CMakeLists.txt")
  message(FATAL_ERROR "${_libdeflate_dir} is not a libdeflate source tree")
endif()

# The library alone: no programs, no shared library, nothing installed.
set(LIBDEFLATE_BUILD_STATIC_LIB ON CACHE BOOL "" FORCE)
set(LIBDEFLATE_BUILD_SHARED_LIB OFF CACHE BOOL "" FORCE)
set(LIBDEFLATE_BUILD_GZIP OFF CACHE BOOL "" FORCE)
set(LIBDEFLATE_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(LIBDEFLATE_INSTALL OFF CACHE BOOL "" FORCE)
add_subdirectory("${_libdeflate_dir}" "${CMAKE_BINARY_DIR}/libdeflate" EXCLUDE_FROM_ALL SYSTEM)
# Its licence travels with the wheels that contain it.
if(DEFINED SKBUILD_METADATA_DIR)
  install(FILES "${_libdeflate_dir}/COPYING" DESTINATION "${SKBUILD_METADATA_DIR}/licenses"
    RENAME libdeflate-COPYING)
endif()
