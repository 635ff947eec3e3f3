cmake_minimum_required(VERSION 3.25)
# Plays one scenario and compares its output with the expected one.
#   BIN  the quandelle program      SCN  the scenario file
#   SRC  the source tree            OUT  a folder for the run's files
# NAME.args (optional) holds extra arguments, with @SRC@ for the source tree;
# the default content root is the demo book. NAME.expected is the expected
# stdout; NAME.rc (optional) the expected exit code (default 0) and, for
# failing runs, NAME.stderr the expected stderr.
get_filename_component(dir ${SCN} DIRECTORY)
get_filename_component(stem ${SCN} NAME_WE)
set(args --content ${SRC}/demo)
if(EXISTS ${dir}/${stem}.args)
  file(READ ${dir}/${stem}.args extra)
  string(REPLACE "@SRC@" "${SRC}" extra "${extra}")
  string(STRIP "${extra}" extra)
  separate_arguments(args UNIX_COMMAND "${extra}")
endif()
set(data ${OUT}/${stem})
file(REMOVE_RECURSE ${data})
file(MAKE_DIRECTORY ${data})
execute_process(
  COMMAND ${BIN} play --headless --data ${data}/persistent --storage ${data}/storage ${args} --script ${SCN}
  WORKING_DIRECTORY ${data}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(WRITE ${data}/stdout.txt "${out}")
set(want_rc 0)
if(EXISTS ${dir}/${stem}.rc)
  file(READ ${dir}/${stem}.rc want_rc)
  string(STRIP "${want_rc}" want_rc)
endif()
if(NOT rc STREQUAL want_rc)
  message(FATAL_ERROR "exit code ${rc}, expected ${want_rc}\nstderr:\n${err}")
endif()
if(EXISTS ${dir}/${stem}.stderr)
  file(READ ${dir}/${stem}.stderr want_err)
  string(REPLACE "${SCN}" "@SCN@" err "${err}")
  if(NOT err STREQUAL want_err)
    message(FATAL_ERROR "stderr differs:\n--- expected\n${want_err}--- got\n${err}")
  endif()
endif()
# Absolute paths of this run read as @SRC@ and @OUT@.
string(REPLACE "${SRC}" "@SRC@" out "${out}")
string(REPLACE "${data}" "@OUT@" out "${out}")
file(READ ${dir}/${stem}.expected want)
if(NOT out STREQUAL want)
  file(WRITE ${data}/got.txt "${out}")
  execute_process(COMMAND diff -u ${dir}/${stem}.expected ${data}/got.txt OUTPUT_VARIABLE d)
  message(FATAL_ERROR "output differs from ${stem}.expected:\n${d}")
endif()
