# Toolchain file for the 32-bit Intel build (i386) on an x86_64 Debian host
# with the multilib compilers (gcc-multilib, g++-multilib):
#
#   cmake -S . -B build/i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake ...
#
# The host runs i386 programs natively, so this is not a cross build: the
# tests run as they are, and CMAKE_SYSTEM_NAME is left to the host.
# GoogleTest must be a 32-bit build too (the system's libgtest.a is 64-bit):
# scripts/test-i386.sh builds one from /usr/src/googletest and passes it with
# CMAKE_PREFIX_PATH.
# Large files: without _FILE_OFFSET_BITS=64 a 32-bit program cannot even stat
# a file of 2 GiB or more (EOVERFLOW), so a big log or archive would be
# reported as missing instead of too large.
set(CMAKE_C_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
# find_library looks in lib32 folders first (libc6-dev-i386 puts the i386
# libraries in /usr/lib32), and never picks a 64-bit library.
set(FIND_LIBRARY_USE_LIB32_PATHS ON)
set_property(GLOBAL PROPERTY FIND_LIBRARY_USE_LIB32_PATHS ON)
set_property(GLOBAL PROPERTY FIND_LIBRARY_USE_LIB64_PATHS OFF)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# Packages made from this build are for i686.
set(CPACK_RPM_PACKAGE_ARCHITECTURE i686)
