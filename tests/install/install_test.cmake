# SPDX-License-Identifier: Apache-2.0
# Steps of the install test, run as `cmake -DSTEP=... -P install_test.cmake`.
#
#   stage         cmake --install the build into STAGE and check what landed:
#                 the library chain with its SONAME and no build-tree RPATH,
#                 the header, the pkg-config and CMake package files, and
#                 what the Runtime component alone installs.
#   pkg_config    build c_host.c with the flags pkg-config gives for the
#                 staged vs_spt.pc, run it on note.spt, check its output.
#   moved         copy the staged tree elsewhere, as a user moves an
#                 install, and run the pkg_config step against the copy: the
#                 pkg-config file must name the copy's folders, and the host
#                 linked with -Wl,-rpath,$(pkg-config --variable=libdir)
#                 must load the copy's library.
#   find_package  build c_host.c with a CMake project that finds the staged
#                 package, run it on note.spt, check its output.

cmake_minimum_required(VERSION 3.20)

function(run_checked what)
  execute_process(COMMAND ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${ARGN}\n${out}\n${err}")
  endif()
endfunction()

# Runs the built host on the sample and compares its output with note.txt.
function(check_host host)
  execute_process(COMMAND ${host} ${SOURCE_DIR}/note.spt
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${host} failed (${result}):\n${err}")
  endif()
  file(READ ${SOURCE_DIR}/note.txt expected)
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "${host} printed\n---\n${out}---\nexpected\n---\n${expected}---")
  endif()
  if(NOT err STREQUAL "")
    message(FATAL_ERROR "${host} wrote to standard error:\n${err}")
  endif()
endfunction()

set(libdir ${STAGE}/${LIBDIR})
set(cmakedir ${libdir}/cmake/vs_spt)

if(STEP STREQUAL "stage")
  file(REMOVE_RECURSE ${STAGE} ${STAGE}-runtime)
  run_checked("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE})

  # libvs_spt.so -> libvs_spt.so.1 -> libvs_spt.so.1.0.0
  set(link libvs_spt.so)
  set(soname libvs_spt.so.${SOVERSION})
  set(real libvs_spt.so.${VERSION})
  foreach(pair "${link}:${soname}" "${soname}:${real}")
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    if(NOT IS_SYMLINK ${libdir}/${from})
      message(FATAL_ERROR "${libdir}/${from} is missing or not a symbolic link")
    endif()
    file(READ_SYMLINK ${libdir}/${from} target)
    if(NOT target STREQUAL to)
      message(FATAL_ERROR "${from} points to ${target}, expected ${to}")
    endif()
  endforeach()
  if(IS_SYMLINK ${libdir}/${real} OR NOT EXISTS ${libdir}/${real})
    message(FATAL_ERROR "${libdir}/${real} is missing or not a file")
  endif()

  if(NOT READELF)
    message(FATAL_ERROR "readelf was not found when the build was configured")
  endif()
  execute_process(COMMAND ${READELF} -d ${libdir}/${real}
    RESULT_VARIABLE result OUTPUT_VARIABLE dynamic)
  if(NOT result EQUAL 0 OR NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[${soname}\\]")
    message(FATAL_ERROR "${real} carries no SONAME ${soname}:\n${dynamic}")
  endif()
  if(dynamic MATCHES "\\((RPATH|RUNPATH)\\)[^\n]*")
    message(FATAL_ERROR "the installed library keeps a search path: ${CMAKE_MATCH_0}")
  endif()

  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
      ${PROJECT_SOURCE_DIR}/include/vs_spt.h ${STAGE}/${INCLUDEDIR}/vs_spt.h
    RESULT_VARIABLE different)
  if(NOT different EQUAL 0)
    message(FATAL_ERROR "${STAGE}/${INCLUDEDIR}/vs_spt.h is missing or differs from include/vs_spt.h")
  endif()
  foreach(file ${libdir}/pkgconfig/vs_spt.pc ${cmakedir}/vs_sptConfig.cmake
               ${cmakedir}/vs_sptConfigVersion.cmake ${cmakedir}/vs_sptTargets.cmake)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${file} was not installed")
    endif()
  endforeach()

  # A run-time package holds the library a host loads, and nothing a
  # developer builds against.
  run_checked("cmake --install --component Runtime" ${CMAKE_COMMAND}
    --install ${BUILD_DIR} --prefix ${STAGE}-runtime --component Runtime)
  set(runtime ${STAGE}-runtime/${LIBDIR})
  if(NOT EXISTS ${runtime}/${real} OR NOT IS_SYMLINK ${runtime}/${soname})
    message(FATAL_ERROR "the Runtime component lacks ${real} or ${soname}")
  endif()
  foreach(file ${runtime}/${link} ${STAGE}-runtime/${INCLUDEDIR}/vs_spt.h
               ${runtime}/pkgconfig/vs_spt.pc ${runtime}/cmake/vs_spt)
    if(EXISTS ${file})
      message(FATAL_ERROR "the Runtime component installs ${file}")
    endif()
  endforeach()

elseif(STEP STREQUAL "pkg_config" OR STEP STREQUAL "moved")
  if(STEP STREQUAL "moved")
    # The copy keeps the library's links as links.
    set(moved ${WORK}-tree/elsewhere)
    file(REMOVE_RECURSE ${WORK}-tree)
    file(MAKE_DIRECTORY ${moved})
    file(COPY ${STAGE}/ DESTINATION ${moved})
    set(libdir ${moved}/${LIBDIR})
  endif()
  if(NOT PKG_CONFIG)
    message(FATAL_ERROR "pkg-config was not found when the build was configured")
  endif()
  # Only the staged package is visible.
  set(ENV{PKG_CONFIG_LIBDIR} ${libdir}/pkgconfig)
  unset(ENV{PKG_CONFIG_PATH})
  unset(ENV{PKG_CONFIG_SYSROOT_DIR})
  foreach(query modversion cflags libs variable=libdir)
    execute_process(COMMAND ${PKG_CONFIG} --${query} vs_spt
      RESULT_VARIABLE result OUTPUT_VARIABLE answer ERROR_VARIABLE err
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "pkg-config --${query} vs_spt failed:\n${err}")
    endif()
    string(REPLACE "variable=" "" query ${query})
    set(pc_${query} "${answer}")
  endforeach()
  if(NOT pc_modversion STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config reports version ${pc_modversion}, expected ${VERSION}")
  endif()
  file(REAL_PATH "${pc_libdir}" pc_libdir)
  file(REAL_PATH "${libdir}" staged_libdir)
  if(NOT pc_libdir STREQUAL staged_libdir)
    message(FATAL_ERROR "vs_spt.pc names libdir ${pc_libdir}, expected ${staged_libdir}")
  endif()

  separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
  separate_arguments(pc_cflags UNIX_COMMAND "${pc_cflags}")
  separate_arguments(pc_libs UNIX_COMMAND "${pc_libs}")
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  run_checked("compiling c_host.c with pkg-config"
    ${C_COMPILER} ${c_flags} -std=c99 -Wall -Wextra -pedantic -Werror
    ${pc_cflags} ${SOURCE_DIR}/c_host.c -o ${WORK}/c_host
    ${pc_libs} -Wl,-rpath,${pc_libdir})
  check_host(${WORK}/c_host)
  if(READELF)
    execute_process(COMMAND ${READELF} -d ${WORK}/c_host OUTPUT_VARIABLE dynamic)
    if(NOT dynamic MATCHES "\\((RPATH|RUNPATH)\\)[^\n]*\\[${pc_libdir}\\]")
      message(FATAL_ERROR "the host's run-time search path is not ${pc_libdir}:\n${dynamic}")
    endif()
  endif()

elseif(STEP STREQUAL "find_package")
  file(REMOVE_RECURSE ${WORK})
  run_checked("configuring the find_package host"
    ${CMAKE_COMMAND} -S ${SOURCE_DIR}/find_package -B ${WORK} -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}"
    -DCMAKE_PREFIX_PATH=${STAGE} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
  file(STRINGS ${WORK}/CMakeCache.txt found REGEX "^vs_spt_DIR:")
  string(REGEX REPLACE "^[^=]*=" "" found "${found}")
  file(REAL_PATH "${found}" found)
  file(REAL_PATH "${cmakedir}" staged_cmakedir)
  if(NOT found STREQUAL staged_cmakedir)
    message(FATAL_ERROR "find_package took vs_spt from ${found}, expected ${staged_cmakedir}")
  endif()
  run_checked("building the find_package host" ${CMAKE_COMMAND} --build ${WORK})
  check_host(${WORK}/c_host)

else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
