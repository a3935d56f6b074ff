# Cross build of the stub: little-endian MIPS32r2, Debian's mipsel-linux-gnu
# toolchain, no operating system and no C library.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)

include(${CMAKE_CURRENT_LIST_DIR}/cross_prefix.cmake)
set(CMAKE_C_COMPILER ${CORVANE_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${CORVANE_CROSS_PREFIX}g++)
set(CMAKE_ASM_COMPILER ${CORVANE_CROSS_PREFIX}gcc)
set(CMAKE_AR ${CORVANE_CROSS_PREFIX}ar CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${CORVANE_CROSS_PREFIX}objcopy CACHE FILEPATH "")

# Nothing can be linked and run while CMake probes the compiler.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
