# The editor extension, packed at build time into the resource the installer
# hands to the editors ("ZovedContext.vsix"): a zip holding the package
# manifest, its content types and the extension's own files under
# extension/. Name, publisher and version come from its package.json.
find_program(ZOVED_ZIP zip REQUIRED)
set(_ext_dir ${CMAKE_SOURCE_DIR}/editor-extension)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_ext_dir}/package.json)
file(READ ${_ext_dir}/package.json _ext_manifest)
string(JSON ZOVED_EXTENSION_NAME GET ${_ext_manifest} name)
string(JSON ZOVED_EXTENSION_PUBLISHER GET ${_ext_manifest} publisher)
string(JSON ZOVED_EXTENSION_VERSION GET ${_ext_manifest} version)
string(JSON ZOVED_EXTENSION_ENGINE GET ${_ext_manifest} engines vscode)

set(_ext_stage ${CMAKE_BINARY_DIR}/editor-extension-package)
configure_file(${_ext_dir}/packaging/extension.vsixmanifest.in ${_ext_stage}/extension.vsixmanifest @ONLY)
set(_ext_files package.json extension.js)
set(_ext_inputs)
foreach(f ${_ext_files})
  list(APPEND _ext_inputs ${_ext_dir}/${f})
endforeach()
set(_ext_content_types "${_ext_dir}/packaging/[Content_Types].xml")
set(_vsix ${ZOVED_BUILD_RESOURCES_DIR}/ZovedContext.vsix)
add_custom_command(OUTPUT ${_vsix}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_ext_stage}/extension ${_vsix}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_ext_stage}/extension
  COMMAND ${CMAKE_COMMAND} -E copy ${_ext_inputs} ${_ext_stage}/extension/
  COMMAND ${CMAKE_COMMAND} -E copy ${_ext_content_types} ${_ext_stage}/
  # -X: no extra file attributes, so the package depends only on its content.
  COMMAND ${ZOVED_ZIP} -q -X -r ${_vsix} extension.vsixmanifest "[Content_Types].xml" extension
  WORKING_DIRECTORY ${_ext_stage}
  DEPENDS ${_ext_inputs} ${_ext_content_types} ${_ext_stage}/extension.vsixmanifest
  COMMENT "Packing ZovedContext.vsix")
add_custom_target(zoved_editor_extension ALL DEPENDS ${_vsix})
add_dependencies(zoved_ui zoved_editor_extension)
