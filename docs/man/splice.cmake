# Writes OUTPUT: TEMPLATE with its line "@OPTIONS@" replaced by what TOOL
# prints for PROGRAM (a program's options as scdoc entries; no PROGRAM: the
# servers').
execute_process(COMMAND ${TOOL} ${PROGRAM} OUTPUT_VARIABLE options RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed: ${status}")
endif()
file(READ ${TEMPLATE} text)
string(FIND "${text}" "@OPTIONS@\n" at)
if(at LESS 0)
  message(FATAL_ERROR "${TEMPLATE} has no line @OPTIONS@")
endif()
string(REPLACE "@OPTIONS@\n" "${options}" text "${text}")
file(WRITE ${OUTPUT} "${text}")
