# The extension package that registers the MCP helper with Claude Desktop
# ("zoved.mcpb"): a zip holding manifest.json, which names the helper by its
# absolute path. The build tree's package points at the build's helper; the
# installed one at the helper under the install prefix.
find_program(ZOVED_ZIP zip REQUIRED)
include(GNUInstallDirs)
set(ZOVED_MCPB_SERVER_NAME zoved)
set(_mcpb_template ${CMAKE_SOURCE_DIR}/meetings/mcp/packaging/manifest.json.in)

# zoved_mcp_bundle_package(<stage dir> <helper path> <output>)
function(zoved_mcp_bundle_package stage helper output)
  # The path goes into a JSON string.
  string(REPLACE "\\" "\\\\" ZOVED_MCPB_HELPER "${helper}")
  string(REPLACE "\"" "\\\"" ZOVED_MCPB_HELPER "${ZOVED_MCPB_HELPER}")
  configure_file(${_mcpb_template} ${stage}/manifest.json @ONLY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${output}
    # -X: no extra file attributes, so the package depends only on its content.
    COMMAND ${ZOVED_ZIP} -q -X ${output} manifest.json
    WORKING_DIRECTORY ${stage}
    DEPENDS ${stage}/manifest.json
    COMMENT "Packing ${output}")
endfunction()

set(_mcpb_build ${ZOVED_BUILD_RESOURCES_DIR}/${ZOVED_MCPB_SERVER_NAME}.mcpb)
set(_mcpb_installed ${CMAKE_BINARY_DIR}/mcp-bundle-installed/${ZOVED_MCPB_SERVER_NAME}.mcpb)
zoved_mcp_bundle_package(${CMAKE_BINARY_DIR}/mcp-bundle-build ${CMAKE_BINARY_DIR}/zoved-mcp ${_mcpb_build})
zoved_mcp_bundle_package(${CMAKE_BINARY_DIR}/mcp-bundle-installed
  ${CMAKE_INSTALL_FULL_BINDIR}/zoved-mcp ${_mcpb_installed})
add_custom_target(zoved_mcp_bundle ALL DEPENDS ${_mcpb_build} ${_mcpb_installed})
add_dependencies(zoved_meetmcp zoved_mcp_bundle)
