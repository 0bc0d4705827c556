# fv_resources(<target> C_NAME <name> PREFIX <prefix> BASE <dir> FILES <paths...> [DEPENDS <targets/files...>])
# A static library holding the files as one GResource; <C_NAME>_get_resource()
# returns it. The file list is fixed, so the resource is rebuilt only when a
# listed file changes.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

function(fv_resources target)
  cmake_parse_arguments(R "" "C_NAME;PREFIX;BASE" "FILES;DEPENDS" ${ARGN})
  set(xml ${CMAKE_CURRENT_BINARY_DIR}/${target}.gresource.xml)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.c)
  set(content "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${R_PREFIX}\">\n")
  set(inputs)
  foreach(file IN LISTS R_FILES)
    string(APPEND content "    <file compressed=\"true\">${file}</file>\n")
    list(APPEND inputs ${R_BASE}/${file})
  endforeach()
  string(APPEND content "  </gresource>\n</gresources>\n")
  file(CONFIGURE OUTPUT ${xml} CONTENT "${content}" @ONLY)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${R_BASE} --generate-source --c-name ${R_C_NAME}
            --target=${source} ${xml}
    DEPENDS ${xml} ${inputs} ${R_DEPENDS}
    VERBATIM)
  add_library(${target} STATIC ${source})
  target_link_libraries(${target} PUBLIC PkgConfig::GLIB)
endfunction()
