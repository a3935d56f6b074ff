# Host build: tools, the board simulator and the tests.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()
set(CMAKE_CXX_FLAGS_RELEASE "-O2")

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

include(${CMAKE_CURRENT_LIST_DIR}/cross_prefix.cmake)
add_compile_definitions(CORVANE_CROSS_PREFIX="${CORVANE_CROSS_PREFIX}")
set(CORVANE_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

# The portable sources (console, decoder) build twice for the host: plain,
# as the target builds them (-O2), for tools and benchmarks; and with ASan
# and UBSan, for the unit tests.
function(corvane_portable_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  add_library(${name}_san STATIC ${ARGN})
  target_include_directories(${name}_san PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name}_san PRIVATE -Wall -Wextra ${CORVANE_SANITIZE_FLAGS})
  target_link_options(${name}_san PUBLIC ${CORVANE_SANITIZE_FLAGS})
endfunction()

find_package(GTest REQUIRED)

# A GoogleTest program under ASan and UBSan, registered with CTest.
# corvane_host_test(NAME SOURCES a.cpp b.cpp LIBS lib_san ... [LABELS l])
function(corvane_host_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -Wall -Wextra ${CORVANE_SANITIZE_FLAGS})
  target_link_options(${name} PRIVATE ${CORVANE_SANITIZE_FLAGS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
endfunction()
include(GoogleTest)

# The MIPS half of the build: the same source tree, configured with the
# cross toolchain. Its outputs (the stub objects, the linker script, the
# demo kernel, test programs) stand under ${CORVANE_TARGET_DIR}.
include(ExternalProject)
set(CORVANE_TARGET_DIR ${CMAKE_BINARY_DIR}/target)
ExternalProject_Add(corvane_target
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CORVANE_TARGET_DIR}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mipsel-linux-gnu.cmake
             -DCORVANE_CROSS_PREFIX=${CORVANE_CROSS_PREFIX}
             -DCMAKE_BUILD_TYPE=Release
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)
