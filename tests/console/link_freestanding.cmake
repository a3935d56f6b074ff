# Links every object of the cross-compiled console archive with nothing
# else and fails on any undefined symbol; then records the code size and
# the stack use of each function.
if(NOT EXISTS ${ARCHIVE})
  message(FATAL_ERROR "no cross-compiled console archive at ${ARCHIVE}")
endif()

execute_process(
  COMMAND ${LD} -nostdlib -static -EL --no-undefined -e lp_Print
          --whole-archive ${ARCHIVE} --no-whole-archive -o ${OUTPUT}
  RESULT_VARIABLE link_result
  OUTPUT_VARIABLE link_output
  ERROR_VARIABLE link_output)
if(NOT link_result EQUAL 0)
  message(FATAL_ERROR "the console does not link on its own:\n${link_output}")
endif()

execute_process(
  COMMAND ${SIZE} -t ${ARCHIVE}
  RESULT_VARIABLE size_result
  OUTPUT_VARIABLE size_output
  ERROR_VARIABLE size_error)
if(NOT size_result EQUAL 0)
  message(FATAL_ERROR "size failed: ${size_error}")
endif()

file(GLOB stack_files ${STACK_USAGE_DIR}/*.su)
set(stack_output "")
foreach(f ${stack_files})
  file(READ ${f} contents)
  string(APPEND stack_output "${contents}")
endforeach()

set(report "${size_output}\nstack use (bytes per function):\n${stack_output}")
file(WRITE ${REPORT} "${report}")
message("${report}")
