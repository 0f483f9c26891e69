# The onboarding's picture and logo mark: our own SVG drawings under
# artwork, rasterised at build time into the resources folder
# as the files the windows load ("background.jpg", "ZovedLogoMark.png").
set(_artwork_dir ${CMAKE_SOURCE_DIR}/artwork)
add_executable(zoved-render-artwork ${_artwork_dir}/render_artwork.cpp)
target_link_libraries(zoved-render-artwork PRIVATE Qt6::Gui Qt6::Svg)
zoved_warnings(zoved-render-artwork)

set(_artwork_outputs)
foreach(item "background.svg|background.jpg|1920|1280" "logo_mark.svg|ZovedLogoMark.png|256|256")
  string(REPLACE "|" ";" parts ${item})
  list(GET parts 0 _in)
  list(GET parts 1 _out)
  list(GET parts 2 _w)
  list(GET parts 3 _h)
  add_custom_command(OUTPUT ${ZOVED_BUILD_RESOURCES_DIR}/${_out}
    COMMAND zoved-render-artwork ${_artwork_dir}/${_in} ${ZOVED_BUILD_RESOURCES_DIR}/${_out} ${_w} ${_h}
    DEPENDS zoved-render-artwork ${_artwork_dir}/${_in}
    COMMENT "Rendering ${_out}")
  list(APPEND _artwork_outputs ${ZOVED_BUILD_RESOURCES_DIR}/${_out})
endforeach()
add_custom_target(zoved_artwork ALL DEPENDS ${_artwork_outputs})
add_dependencies(zoved_ui zoved_artwork)
