# Checks the driver host's service unit as the install rules lay it out:
#
#   cmake -DBUILD_DIR=build -DPROGRAM=build/bin/zimo-drvhost -DBINDIR=bin
#         -DDATAROOTDIR=share -P CheckServiceUnit.cmake
#
# Installs the unit alone into a scratch prefix, checks its fields (ExecStart
# naming the program where the install puts it, the account as the user, the
# boot target) and, where systemd-analyze is installed, has systemd verify it
# with the program in place. Any complaint fails the check.
function(fail text)
  message(FATAL_ERROR "service unit: ${text}")
endfunction()

set(scratch "$ENV{TMPDIR}")
if(scratch STREQUAL "")
  set(scratch /tmp)
endif()
string(RANDOM LENGTH 10 tag)
set(work ${scratch}/zimo-unit-${tag})
set(prefix ${work}/prefix)
file(REMOVE_RECURSE ${work})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                        --component zimo_service_unit
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  fail("the install failed (${result}): ${err}")
endif()
set(unit ${prefix}/lib/systemd/system/zimo-drvhost@.service)
if(NOT EXISTS ${unit})
  fail("${unit} was not installed")
endif()

# Section and key of every setting line; comments and blank lines skipped.
file(STRINGS ${unit} lines)
set(section "")
set(keys "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*(#|;|$)")
    continue()
  elseif(line MATCHES "^\\[([A-Za-z]+)\\]$")
    set(section ${CMAKE_MATCH_1})
  elseif(line MATCHES "^([A-Za-z]+)=(.*)$")
    set(key "${section}.${CMAKE_MATCH_1}")
    if(DEFINED value_${key})
      fail("${key} is set twice")
    endif()
    set(value_${key} "${CMAKE_MATCH_2}")
    list(APPEND keys ${key})
  else()
    fail("a line that is no setting: '${line}'")
  endif()
endforeach()
foreach(key IN LISTS keys)
  if(value_${key} MATCHES "@[A-Za-z_]+@")
    fail("${key} keeps a placeholder: ${value_${key}}")
  endif()
endforeach()

# The installed layout: the program where its install puts it (the scratch
# prefix stands for /usr in the package).
set(expected
    "Service.ExecStart=${prefix}/${BINDIR}/zimo-drvhost"
    "Service.Type=simple"
    "Service.User=%i"
    "Service.Restart=on-failure"
    "Install.WantedBy=multi-user.target"
    "Unit.Documentation=man:zimo-drvhost(1) file:${prefix}/${DATAROOTDIR}/doc/zimo/docs/running.md")
foreach(entry IN LISTS expected)
  string(REGEX REPLACE "=.*" "" key "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" value "${entry}")
  if(NOT DEFINED value_${key})
    fail("${key} is missing")
  endif()
  if(NOT value_${key} STREQUAL value)
    fail("${key} is '${value_${key}}', not '${value}'")
  endif()
endforeach()
if(NOT value_Unit.Description MATCHES "driver host")
  fail("Unit.Description is '${value_Unit.Description}'")
endif()

find_program(systemd_analyze systemd-analyze)
if(systemd_analyze)
  file(COPY ${PROGRAM} DESTINATION ${prefix}/${BINDIR})
  execute_process(COMMAND ${systemd_analyze} verify --man=no ${unit}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    fail("systemd-analyze verify (${result}): ${out}${err}")
  endif()
  message(STATUS "systemd-analyze verify: no complaint")
else()
  message(STATUS "systemd-analyze is not installed: the fields alone were checked")
endif()
file(REMOVE_RECURSE ${work})
