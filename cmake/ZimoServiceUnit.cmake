# The driver host's service unit: a template instanced by the account whose
# Zimo home it serves (zimo-drvhost@ACCOUNT.service), installed where systemd
# looks for units below the prefix (/usr/lib/systemd/system in the package).
# ExecStart names the installed program: the unit is written at install time,
# when the prefix is known (cpack installs with the package's prefix, /usr).
#
# Included by cmake/ZimoInstall.cmake.

set(zimo_unit_source ${PROJECT_SOURCE_DIR}/drivers/host/zimo-drvhost@.service.in)
set(zimo_unit_file ${PROJECT_BINARY_DIR}/systemd/zimo-drvhost@.service)
install(CODE "
  set(zimo_drvhost \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zimo-drvhost\")
  set(zimo_doc_dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/doc/zimo\")
  configure_file(\"${zimo_unit_source}\" \"${zimo_unit_file}\" @ONLY)
" COMPONENT zimo_service_unit)
install(FILES ${zimo_unit_file} DESTINATION lib/systemd/system COMPONENT zimo_service_unit)

# The unit as installed into a scratch prefix: its fields, ExecStart naming
# the installed program, and systemd's own check where systemd-analyze is.
if(ZIMO_BUILD_TESTS AND TARGET zimo-drvhost)
  add_test(NAME install.service_unit
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DPROGRAM=$<TARGET_FILE:zimo-drvhost> -DBINDIR=${CMAKE_INSTALL_BINDIR}
                   -DDATAROOTDIR=${CMAKE_INSTALL_DATAROOTDIR}
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckServiceUnit.cmake)
endif()
