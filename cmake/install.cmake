# What `cmake --install` puts under the prefix (GNUInstallDirs): the program and
# its tools, the menu entry, icon and AppStream metainfo, the manual pages, and the
# demo town with its drive as shared data. The demo map is built from
# demo/varnel-demo.osm into the build tree's share/varnel/demo, where the program
# of the build tree finds it too (../share/varnel/demo beside its executable).
include(GNUInstallDirs)

file(STRINGS ${CMAKE_SOURCE_DIR}/core/version.h VARNEL_VERSION_LINE REGEX "VARNEL_VERSION = ")
string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" VARNEL_VERSION "${VARNEL_VERSION_LINE}")

set(VARNEL_APP_ID org.varnel.Varnel)
set(VARNEL_DEMO_DIR ${CMAKE_BINARY_DIR}/share/varnel/demo)

if(TARGET varnel-map)
  add_custom_command(
    OUTPUT ${VARNEL_DEMO_DIR}/demo.cfg
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${VARNEL_DEMO_DIR}/map ${VARNEL_DEMO_DIR}/tree
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VARNEL_DEMO_DIR}/map
    # relative: the tool's paths are bounded, a package build's tree lies deep
    COMMAND $<TARGET_FILE:varnel-map> build ${CMAKE_SOURCE_DIR}/demo/varnel-demo.osm -o tree -q
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${VARNEL_DEMO_DIR}/tree/varnel/map ${VARNEL_DEMO_DIR}/map
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${VARNEL_DEMO_DIR}/tree
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/demo/varnel-demo.nmea ${VARNEL_DEMO_DIR}/varnel-demo.nmea
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/dist/demo.cfg ${VARNEL_DEMO_DIR}/demo.cfg
    DEPENDS varnel-map ${CMAKE_SOURCE_DIR}/demo/varnel-demo.osm ${CMAKE_SOURCE_DIR}/demo/varnel-demo.nmea
            ${CMAKE_SOURCE_DIR}/dist/demo.cfg
    WORKING_DIRECTORY ${VARNEL_DEMO_DIR}
    COMMENT "Building the demo map for the shared data"
    VERBATIM)
  add_custom_target(varnel_demo_data ALL DEPENDS ${VARNEL_DEMO_DIR}/demo.cfg)
  install(DIRECTORY ${VARNEL_DEMO_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/varnel/demo)
endif()

foreach(tool varnel_program varnel-map varnel-map-render varnel-gps)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/dist/${VARNEL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/dist/${VARNEL_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/dist/${VARNEL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/dist/man/varnel.1 ${CMAKE_SOURCE_DIR}/dist/man/varnel-map.1
              ${CMAKE_SOURCE_DIR}/dist/man/varnel-map-render.1 ${CMAKE_SOURCE_DIR}/dist/man/varnel-gps.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
