# Writes one shell's completion as the tool prints it: cmake -DTOOL=... -DSHELL_NAME=... -DOUT=... -P
execute_process(COMMAND ${TOOL} completion ${SHELL_NAME} OUTPUT_FILE ${OUT}.new
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT}.new)
  message(FATAL_ERROR "tintsep completion ${SHELL_NAME} failed: ${status}")
endif()
file(RENAME ${OUT}.new ${OUT})
