# Cross build for 32-bit big-endian PowerPC with Debian's cross compiler;
# programs run under qemu-ppc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/powerpc-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config looks at the target's libraries only: Debian has no PowerPC
# libarchive, so the parts that need it are left out, not linked against the
# host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/powerpc-linux-gnu/pkgconfig)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc -L /usr/powerpc-linux-gnu)
# Debian has no PowerPC GoogleTest: build it from its source package.
set(KOLVATRA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build")
