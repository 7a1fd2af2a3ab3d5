# `cmake --install` of a station: the programs in <prefix>/bin, the commented settings files in
# <prefix>/etc/kvr (where an installed program looks without KVR_PROGRAM_DIR), the service's values
# template in <prefix>/etc/default/kvr-station, the sample station in <prefix>/share/kvr, the systemd
# service and timer in <prefix>/lib/systemd/system, the service's user in <prefix>/lib/sysusers.d, the
# README in <prefix>/share/doc/kvr (the detection's notes in its docs/).
set(KVR_INSTALLED_PROGRAMS KVR_CaptureTwoAndDetect)
foreach(tool KVR_Reprocess KVR_Video2FF KVR_FFView KVR_Sky KVR_Calibrate KVR_MakeMask)
  if(TARGET ${tool})
    list(APPEND KVR_INSTALLED_PROGRAMS ${tool})
  endif()
endforeach()
install(TARGETS ${KVR_INSTALLED_PROGRAMS} RUNTIME DESTINATION bin)
install(FILES ${KVR_PROGRAM_FILES} DESTINATION etc/kvr)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/config/ORVE DESTINATION share/kvr/sample-station)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/kvr)
install(FILES ${CMAKE_SOURCE_DIR}/docs/detection.md DESTINATION share/doc/kvr/docs)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/systemd/kvr-station.timer DESTINATION lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/systemd/kvr-station.sysusers DESTINATION lib/sysusers.d
        RENAME kvr-station.conf)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kvr-station.default DESTINATION etc/default RENAME kvr-station)
# The service names the programs by their installed path, so it is written at install time, when the
# prefix (also one given to `cmake --install --prefix`) is known.
install(CODE "
  set(KVR_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/systemd/kvr-station.service.in\"
                 \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/kvr-station.service\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/kvr-station.service\")
")
