# cmake -DGROFF=<groff> -DPAGE=<page.1> -P QuarvelManPageCheck.cmake
# Renders a manual page with every groff warning on; fails when groff is missing, fails or warns, or
# when the page renders to nothing.
if(NOT GROFF)
  message(FATAL_ERROR "groff not found (Debian package groff-base)")
endif()
execute_process(COMMAND ${GROFF} -man -ww -Tutf8 ${PAGE}
                RESULT_VARIABLE result OUTPUT_VARIABLE rendered ERROR_VARIABLE warnings)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${PAGE} does not render cleanly (exit ${result}):\n${warnings}")
endif()
string(LENGTH "${rendered}" length)
if(length LESS 1000)
  message(FATAL_ERROR "${PAGE} renders to almost nothing (${length} bytes)")
endif()
message(STATUS "${PAGE}: rendered, no warnings")
