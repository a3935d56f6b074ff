# Flags of every object that runs on the board.
set(CORVANE_TARGET_FLAGS
  -march=mips32r2 -EL
  -O2
  -ffreestanding
  -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-common
  -fno-stack-protector
  # Absolute, non-PIC code: the stub runs at its link address and has no GOT.
  -mno-abicalls -fno-pic
  # No small-data section: gp belongs to the firmware and is passed on as it is.
  -G0
  # No floating point anywhere.
  -msoft-float
  # Keeps GCC from turning copy and fill loops into memcpy/memset calls,
  # which would need a library.
  -fno-tree-loop-distribute-patterns
  -Wall -Wextra
)
set(CORVANE_TARGET_LINK_FLAGS -nostdlib -static -EL)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

# A linker script read through the C preprocessor as assembly source is, so
# that it sees the macros of the shared headers and none of their C++.
function(corvane_linker_script source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_C_COMPILER} -E -P -x assembler-with-cpp -I${CMAKE_SOURCE_DIR}
            ${source} -o ${output}
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/image/memory_map.h ${CMAKE_SOURCE_DIR}/arch/mips.h
    COMMENT "Preprocessing ${source}"
    VERBATIM)
endfunction()

function(corvane_target_flags target)
  target_compile_options(${target} PRIVATE ${CORVANE_TARGET_FLAGS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()
