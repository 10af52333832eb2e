# Compiles C files as a game's C99 code is compiled, strictly, and runs the
# program; its standard output goes to OUTPUT. Run by the tests that
# tonvex_add_c99_test() adds:
#   cmake -DCC=cc -DSOURCES=a.c|b.c -DINCLUDES=dir|dir -DEXE=prog -DOUTPUT=out -P c99_run.cmake
string(REPLACE "|" ";" sources "${SOURCES}")
string(REPLACE "|" ";" includes "${INCLUDES}")
set(flags -std=c99 -Wall -Wextra -Werror -pedantic)
foreach(dir IN LISTS includes)
  list(APPEND flags "-I${dir}")
endforeach()
file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${CC}" ${flags} ${sources} -o "${EXE}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CC} -std=c99 -pedantic refused ${SOURCES}")
endif()
execute_process(COMMAND "${EXE}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} failed: ${status}")
endif()
