# The layering, written once: which libraries each library may link and which
# directories each directory's sources may include. An upward call fails to link
# (every library is linked whole against its allowed layers alone) and an upward
# include fails the build (check_layers.cmake).
#
#   core <- map <- draw <- routing <- guidance <- gui <- platform      gps <- core
#   (draw sits on gps too; map/import on map; tools, tests and benches on anything)

set(VARNEL_LAYERS
  "varnel_core:"
  "varnel_map:varnel_core"
  "varnel_gps:varnel_core"
  "varnel_import:varnel_map"
  "varnel_draw:varnel_map,varnel_gps"
  "varnel_draw_gfx:varnel_draw"
  "varnel_routing:varnel_draw"
  "varnel_routing_gfx:varnel_routing,varnel_draw_gfx"
  "varnel_guidance:varnel_routing"
  "varnel_gui:varnel_guidance"
  "varnel_gui_gfx:varnel_gui,varnel_routing_gfx"
  "varnel_platform:varnel_gui"
  "varnel_platform_gfx:varnel_platform,varnel_gui_gfx")

# Directories whose headers a directory's sources may include (besides its own).
set(VARNEL_INCLUDE_LAYERS
  "core:"
  "map:core"
  "map/import:core,map"
  "gps:core"
  "draw:core,map,gps"
  "routing:core,map,gps,draw"
  "guidance:core,map,gps,draw,routing"
  "gui:core,map,gps,draw,routing,guidance"
  "platform:core,map,gps,draw,routing,guidance,gui")

set(VARNEL_ALL_LIBRARIES "" CACHE INTERNAL "")

# varnel_library(NAME sources...): a static library of one layer, linked to the
# layers the table allows it.
function(varnel_library name)
  add_library(${name} STATIC ${ARGN})
  set(found OFF)
  foreach(row ${VARNEL_LAYERS})
    string(REPLACE ":" ";" parts "${row}")
    list(GET parts 0 lib)
    if(lib STREQUAL name)
      set(found ON)
      list(LENGTH parts n)
      if(n GREATER 1)
        list(GET parts 1 deps)
        string(REPLACE "," ";" deps "${deps}")
        target_link_libraries(${name} PUBLIC ${deps})
      endif()
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "${name} has no row in cmake/layers.cmake")
  endif()
  set(VARNEL_ALL_LIBRARIES "${VARNEL_ALL_LIBRARIES};${name}" CACHE INTERNAL "")
endfunction()

# After every library exists: one link per library, all its objects against its
# allowed layers only, and the include check of every source directory.
function(varnel_layer_check)
  foreach(lib ${VARNEL_ALL_LIBRARIES})
    if(lib STREQUAL "")
      continue()
    endif()
    add_executable(${lib}_layers ${CMAKE_SOURCE_DIR}/cmake/layer_check.c)
    target_link_libraries(${lib}_layers PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
    if(VARNEL_FUZZ)
      target_link_options(${lib}_layers PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
  string(REPLACE ";" "|" rows "${VARNEL_INCLUDE_LAYERS}")
  add_custom_target(layers_includes ALL
                    COMMAND ${CMAKE_COMMAND} "-DROOT=${CMAKE_SOURCE_DIR}" "-DROWS=${rows}"
                            -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
                    COMMENT "Checking the include layering" VERBATIM)
endfunction()
