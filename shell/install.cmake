# The install, `cmake --install build [--prefix P]` (~/.local unless a prefix
# is given), as a desktop application:
#   lib/folvane/             the program folder of its own: the executable,
#                            app-info.json and files.sha256, the list of its
#                            files with their SHA-256 that the updater checks
#   bin/folvane              the launcher, a link to the executable
#   share/applications/<identifier>.desktop
#   share/icons/hicolor/<size>/apps/<identifier>.png and scalable/…/.svg
#   lib/folvane-install.txt  what the install wrote; scripts/uninstall removes it
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Where cmake --install puts Folvane" FORCE)
endif()

set(program lib/folvane)
get_property(identifier GLOBAL PROPERTY FV_IDENTIFIER)
get_property(icon_folder GLOBAL PROPERTY FV_ICON_FOLDER)
get_property(icon_sizes GLOBAL PROPERTY FV_ICON_SIZES)
set(entry share/applications/${identifier}.desktop)

# Every folder the install writes into, to tell afterwards which ones it made.
set(folders bin lib ${program} share share/applications share/icons share/icons/hicolor
    share/icons/hicolor/scalable share/icons/hicolor/scalable/apps)
foreach(size IN LISTS icon_sizes)
  list(APPEND folders share/icons/hicolor/${size}x${size} share/icons/hicolor/${size}x${size}/apps)
endforeach()

get_property(product_name GLOBAL PROPERTY FV_PRODUCT_NAME)
get_property(description GLOBAL PROPERTY FV_DESCRIPTION)
install(CODE "
  set(FV_PROGRAM \"${program}\")
  set(FV_RECORD \"lib/folvane-install.txt\")
  set(FV_PRODUCT_NAME \"${product_name}\")
  set(FV_DESCRIPTION \"${description}\")
  set(FV_IDENTIFIER \"${identifier}\")
  include(\"${CMAKE_CURRENT_SOURCE_DIR}/install_steps.cmake\")
  fv_install_begin(\"${folders}\")")

install(TARGETS folvane RUNTIME DESTINATION ${program})
install(FILES $<TARGET_FILE_DIR:folvane>/app-info.json DESTINATION ${program})
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/launcher)
file(CREATE_LINK ../${program}/folvane ${CMAKE_CURRENT_BINARY_DIR}/launcher/folvane SYMBOLIC)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/launcher/folvane DESTINATION bin)
install(DIRECTORY ${icon_folder}/ DESTINATION share/icons/hicolor)
install(FILES ${CMAKE_SOURCE_DIR}/ui/manifest/icon.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME ${identifier}.svg)
install(CODE "
  fv_install_desktop_entry(\"${CMAKE_SOURCE_DIR}/ui/manifest/app.desktop.in\" \"${entry}\")
  fv_install_end()")
