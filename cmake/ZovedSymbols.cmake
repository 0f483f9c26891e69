# The symbol pictures of the windows: every file that ui/kit/symbol_list.inc
# names is copied into the resources' symbols folder, from the Bootstrap
# Icons package or from ui/kit/symbols/. A missing file stops the configure
# step, so no screen can ship with a blank where a symbol should be.
set(ZOVED_BOOTSTRAP_ICONS_DIR /usr/share/bootstrap-icons/svg CACHE PATH "Bootstrap Icons' SVG folder")
set(ZOVED_BOOTSTRAP_ICONS_LICENSE /usr/share/doc/bootstrap-icons/copyright CACHE FILEPATH "Bootstrap Icons' licence")
set(_symbol_list ${CMAKE_SOURCE_DIR}/ui/kit/symbol_list.inc)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_symbol_list})
file(STRINGS ${_symbol_list} _symbol_rows REGEX "^ZOVED_SYMBOL\\(")
foreach(row ${_symbol_rows})
  if(NOT row MATCHES "^ZOVED_SYMBOL\\(\"([^\"]+)\", \"([^\"]+)\"\\)$")
    message(FATAL_ERROR "symbol_list.inc: cannot read the row: ${row}")
  endif()
  set(_stem ${CMAKE_MATCH_2})
  if(EXISTS ${CMAKE_SOURCE_DIR}/ui/kit/symbols/${_stem}.svg)
    set(_source ${CMAKE_SOURCE_DIR}/ui/kit/symbols/${_stem}.svg)
  elseif(EXISTS ${ZOVED_BOOTSTRAP_ICONS_DIR}/${_stem}.svg)
    set(_source ${ZOVED_BOOTSTRAP_ICONS_DIR}/${_stem}.svg)
  else()
    message(FATAL_ERROR "The symbol \"${CMAKE_MATCH_1}\" needs ${_stem}.svg, which is neither in "
                        "ui/kit/symbols/ nor in ${ZOVED_BOOTSTRAP_ICONS_DIR} (package bootstrap-icons).")
  endif()
  configure_file(${_source} ${ZOVED_BUILD_RESOURCES_DIR}/symbols/${_stem}.svg COPYONLY)
endforeach()
if(NOT EXISTS ${ZOVED_BOOTSTRAP_ICONS_LICENSE})
  message(FATAL_ERROR "Bootstrap Icons' licence is missing: ${ZOVED_BOOTSTRAP_ICONS_LICENSE}")
endif()
configure_file(${ZOVED_BOOTSTRAP_ICONS_LICENSE} ${ZOVED_BUILD_RESOURCES_DIR}/symbols/LICENSE.bootstrap-icons COPYONLY)
