# SPDX-License-Identifier: Apache-2.0
# 32-bit (ILP32) build on an x86-64 Debian machine with gcc-multilib and
# g++-multilib:
#   cmake -S . -B build-m32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-m32.cmake
# Every layout of the binary interface is then exactly the 32-bit one.
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Look for libraries in the 32-bit directories, not the 64-bit ones.
set_property(GLOBAL PROPERTY FIND_LIBRARY_USE_LIB64_PATHS OFF)
set_property(GLOBAL PROPERTY FIND_LIBRARY_USE_LIB32_PATHS ON)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

# pkg-config looks up the i386 packages of Debian's multiarch layout.
set(ENV{PKG_CONFIG_LIBDIR}
    "/usr/lib/i386-linux-gnu/pkgconfig:/usr/lib32/pkgconfig:/usr/share/pkgconfig")
