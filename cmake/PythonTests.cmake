# What the Python tests share (rehio's in tests/python, the ParaView plugin's
# in tests/paraview): the python3 they run with, what happens when a tool they
# need is missing, and the cases they read, converted afresh.

# Finds python3 that imports every one of the modules given after doc, as the
# cache variable named variable (false when there is none).
function(fgrid2reh_find_python variable doc)
  # Read by the validator, which find_program calls from this scope.
  list(JOIN ARGN ", " fgrid2reh_python_modules)
  find_program(${variable} NAMES python3 VALIDATOR fgrid2reh_python_imports DOC "${doc}")
endfunction()

function(fgrid2reh_python_imports result candidate)
  execute_process(COMMAND "${candidate}" -c "import ${fgrid2reh_python_modules}" RESULT_VARIABLE status
                  OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# A group of tests (what) whose tools are missing, as reason says: with
# FGRID2REH_REQUIRE_PARAVIEW set in the environment (CI sets it) the
# configuration stops; otherwise the test name stands for them, and CTest
# lists it as skipped, saying why.
function(fgrid2reh_tests_skipped name what reason)
  if(DEFINED ENV{FGRID2REH_REQUIRE_PARAVIEW})
    message(FATAL_ERROR "FGRID2REH_REQUIRE_PARAVIEW is set, but the ${what} cannot run: ${reason}")
  endif()
  message(STATUS "${what} skipped: ${reason}")
  add_test(NAME ${name} COMMAND sh -c "echo '${what} skipped: ${reason}'; exit 77")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

# The fixture name: the example and generated cases converted afresh into the
# folder out, with python.
function(fgrid2reh_converted_cases name python out)
  add_test(NAME ${name}
           COMMAND ${python} ${PROJECT_SOURCE_DIR}/tests/paraview/convert_cases.py
                   --fgrid2reh $<TARGET_FILE:fgrid2reh> --make-case $<TARGET_FILE:make_case>
                   --examples ${PROJECT_SOURCE_DIR}/examples --out ${out})
  set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${name})
endfunction()
