# The .deb set, one package a component, named and laid out as Debian names
# and lays out its own:
#   zedevgrp                              the converter (everything not said otherwise)
#   zedevgrp-common                       the file type image/x-zedev-grp, for all of them
#   libzedevgrp1                          the shared library
#   libzedevgrp-dev                       its header, pkg-config file and link
#   qt5-image-formats-plugin-zedevgrp     the Qt5 image-format plug-in
#   qt6-image-formats-plugin-zedevgrp     the Qt6 image-format plug-in
#   gimp-plugin-zedevgrp                  the GIMP plug-in (2.10 or 3, as the release has)
# Only the parts this build has are packaged.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(zedevgrp_packages zedevgrp file_type libzedevgrp libzedevgrp_dev)
foreach(part qt5_plugin qt6_plugin gimp_plugin)
  string(REPLACE "_plugin" "" owner ${part})
  if(TARGET zedevgrp_${owner} OR (part STREQUAL "gimp_plugin" AND (TARGET file-grp OR TARGET file-grp-3)))
    list(APPEND zedevgrp_packages ${part})
  endif()
endforeach()
set(CPACK_COMPONENTS_ALL ${zedevgrp_packages})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS OFF)

set(lib_package libzedevgrp${ZEDEVGRP_SOVERSION})
set(file_type_depends "zedevgrp-common (= ${PROJECT_VERSION})")
set(lib_depends "${lib_package} (= ${PROJECT_VERSION}), ${file_type_depends}")
macro(zedevgrp_package part name section summary)
  string(TOUPPER ${part} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${name})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section})
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${summary}")
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE.txt DESTINATION ${share}/doc/${name}
          RENAME copyright COMPONENT ${part})
  install(FILES ${zedevgrp_changelog_gz} DESTINATION ${share}/doc/${name} COMPONENT ${part})
endmacro()

set(CPACK_DEBIAN_ZEDEVGRP_PACKAGE_NAME zedevgrp)
set(CPACK_DEBIAN_ZEDEVGRP_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_ZEDEVGRP_PACKAGE_DEPENDS "${file_type_depends}")
set(CPACK_DEBIAN_ZEDEVGRP_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\nzedevgrp converts ZEDEV GRP pictures, rows of palette indices coloured by the\nPAL file beside them, to PNG or BMP and back; prints them in a terminal;\nand makes thumbnails for the desktop, as a thumbnailer and for the shared\nthumbnail cache.")
# Each package's description begins with its own summary line; cpack would
# put the project's summary before every one of them.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)

zedevgrp_package(file_type zedevgrp-common graphics
  "ZEDEV GRP picture file type\nMakes files named *.grp known to the desktop as image/x-zedev-grp pictures,\nfor the zedevgrp converter's thumbnailer and the Qt and GIMP plug-ins.")
set(CPACK_DEBIAN_FILE_TYPE_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_FILE_TYPE_PACKAGE_RECOMMENDS shared-mime-info)

zedevgrp_package(libzedevgrp ${lib_package} libs
  "ZEDEV GRP pictures for C programs: the shared library\nThe library opens GRP pictures with their companion palettes, describes\nthem, and writes a picture with its palette from indices or RGB pixels.")
set(CPACK_DEBIAN_LIBZEDEVGRP_PACKAGE_SHLIBDEPS ON)
# A shlibs file for programs built against the library, and ldconfig run
# through dpkg's trigger: no maintainer scripts, so that a removed package
# leaves nothing to purge.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/libzedevgrp/shlibs
     "libzedevgrp ${ZEDEVGRP_SOVERSION} ${lib_package} (= ${PROJECT_VERSION})\n")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/libzedevgrp/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBZEDEVGRP_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_BINARY_DIR}/libzedevgrp/shlibs ${CMAKE_CURRENT_BINARY_DIR}/libzedevgrp/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/deb_without_maintainer_scripts.cmake)

zedevgrp_package(libzedevgrp_dev libzedevgrp-dev libdevel
  "ZEDEV GRP pictures for C programs: development files\nThe header zedevgrp.h, the pkg-config file and the link for -lzedevgrp.")
set(CPACK_DEBIAN_LIBZEDEVGRP_DEV_PACKAGE_DEPENDS "${lib_package} (= ${PROJECT_VERSION})")

set(qt5_extra " KDE's image thumbnailer shows them with it in Dolphin.")
set(qt6_extra "")
foreach(major 5 6)
  zedevgrp_package(qt${major}_plugin qt${major}-image-formats-plugin-zedevgrp graphics
    "ZEDEV GRP picture format for Qt ${major}\nLets Qt ${major} programs read GRP pictures beside their palettes and write\nthem.${qt${major}_extra}")
  set(CPACK_DEBIAN_QT${major}_PLUGIN_PACKAGE_DEPENDS "${lib_depends}")
  set(CPACK_DEBIAN_QT${major}_PLUGIN_PACKAGE_SHLIBDEPS ON)
endforeach()

zedevgrp_package(gimp_plugin gimp-plugin-zedevgrp graphics
  "ZEDEV GRP pictures in GIMP\nOpens GRP pictures in GIMP as indexed images with their palette and\nexports indexed or RGB images as a GRP picture and its palette.")
set(CPACK_DEBIAN_GIMP_PLUGIN_PACKAGE_DEPENDS "${lib_depends}")
set(CPACK_DEBIAN_GIMP_PLUGIN_PACKAGE_SHLIBDEPS ON)

# dpkg-shlibdeps finds libzedevgrp.so.1 in the build tree; its dependency
# is the one written above.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
