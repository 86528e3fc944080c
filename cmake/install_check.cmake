# Installs the build into a fresh prefix, then checks that the installed qel-listen
# finds librns through its own run path (in the prefix, with the bundled one) and runs
# with no library path set. Called by CTest with BUILD, PREFIX and BUNDLED_LIBRNS.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

set(program ${PREFIX}/bin/qel-listen)
if(BUNDLED_LIBRNS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ldd ${program}
                  OUTPUT_VARIABLE libraries RESULT_VARIABLE rc)
  file(REAL_PATH ${PREFIX}/lib/librns.so installed)
  if(NOT rc EQUAL 0 OR NOT libraries MATCHES "librns\\.so => ([^ ]+) ")
    message(FATAL_ERROR "ldd on the installed qel-listen: status ${rc}, '${libraries}'")
  endif()
  file(REAL_PATH ${CMAKE_MATCH_1} loaded)
  if(NOT loaded STREQUAL installed)
    message(FATAL_ERROR "installed qel-listen loads ${loaded}, not ${installed}")
  endif()
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${program} --version
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^qel-tui [0-9]+\\.[0-9]+\\.[0-9]+ ")
  message(FATAL_ERROR "installed qel-listen --version: status ${rc}, output '${out}' '${err}'")
endif()
