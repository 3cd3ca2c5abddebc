# pv_add_gtest(NAME SOURCES file... [LIBS lib...] [TIMEOUT seconds])
# A GoogleTest executable registered with CTest. In the Windows build CTest runs
# it under Wine through CMAKE_CROSSCOMPILING_EMULATOR.
function(pv_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  if(NOT WIN32)
    target_link_libraries(${name} PRIVATE Threads::Threads)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

# Debian's own Python carries pytest (python3-pytest); another python3 earlier on
# PATH may not.
find_program(PV_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT PV_PYTHON)
  find_program(PV_PYTHON NAMES python3 REQUIRED)
endif()

# pv_add_pytest(NAME FILE [TIMEOUT seconds])
# An end-to-end pytest file that drives the Windows programs under Wine.
function(pv_add_pytest name file)
  cmake_parse_arguments(T "" "TIMEOUT" "" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  add_test(NAME e2e_${name}
    COMMAND ${PV_PYTHON} -m pytest -q -p no:cacheprovider ${CMAKE_SOURCE_DIR}/${file}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/e2e)
  set_tests_properties(e2e_${name} PROPERTIES TIMEOUT ${T_TIMEOUT} RUN_SERIAL TRUE
    ENVIRONMENT "PV_BUILD=${CMAKE_BINARY_DIR};PV_SOURCE=${CMAKE_SOURCE_DIR};PV_SERVICE_HOST=${PV_SERVICE_HOST}")
endfunction()

# pv_add_preload(TARGET LIBRARY SOURCE FOLDER)
# A native library for the rig to preload into Wine's processes, built 64- and
# 32-bit into FOLDER/lib/<multiarch>/LIBRARY, the folders that ld.so's $LIB
# names, so that one LD_PRELOAD entry (FOLDER/$LIB/LIBRARY) loads the right
# class everywhere.
function(pv_add_preload target library source folder)
  find_program(PV_HOST_CC NAMES gcc cc REQUIRED)
  set(outputs)
  foreach(bits 64 32)
    execute_process(COMMAND ${PV_HOST_CC} -m${bits} -print-multiarch
      OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(out ${folder}/lib/${arch}/${library})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/lib/${arch}
      COMMAND ${PV_HOST_CC} -m${bits} -shared -fPIC -O2 -Wall -Wextra -Werror -o ${out} ${source} -ldl
      DEPENDS ${source} VERBATIM)
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
