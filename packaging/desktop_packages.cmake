# The .deb set, one package a component, named and laid out as Debian names
# and lays out its own:
#   zedevgrp                              the converter (everything not said otherwise)
#   libzedevgrp1                          the shared library
#   libzedevgrp-dev                       its header, pkg-config file and link
#   qt5-image-formats-plugin-zedevgrp     the Qt5 image-format plug-in
#   qt6-image-formats-plugin-zedevgrp     the Qt6 image-format plug-in
#   gimp-plugin-zedevgrp                  the GIMP plug-in (2.10 or 3, as the release has)
# Only the parts this build has are packaged.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(zedevgrp_packages zedevgrp libzedevgrp libzedevgrp_dev)
foreach(part qt5_plugin qt6_plugin gimp_plugin)
  string(REPLACE "_plugin" "" owner ${part})
  if(TARGET zedevgrp_${owner} OR (part STREQUAL "gimp_plugin" AND (TARGET file-grp OR TARGET file-grp-3)))
    list(APPEND zedevgrp_packages ${part})
  endif()
endforeach()
set(CPACK_COMPONENTS_ALL ${zedevgrp_packages})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS OFF)

set(lib_package libzedevgrp${ZEDEVGRP_SOVERSION})
set(lib_depends "${lib_package} (= ${PROJECT_VERSION})")
macro(zedevgrp_package part name section summary)
  string(TOUPPER ${part} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${name})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section})
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${summary}")
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE.txt DESTINATION ${share}/doc/${name}
          RENAME copyright COMPONENT ${part})
endmacro()

set(CPACK_DEBIAN_ZEDEVGRP_PACKAGE_NAME zedevgrp)
set(CPACK_DEBIAN_ZEDEVGRP_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_ZEDEVGRP_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
# Each package's description begins with its own summary line; cpack would
# put the project's summary before every one of them.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)

zedevgrp_package(libzedevgrp ${lib_package} libs
  "ZEDEV GRP pictures for C programs: the shared library\nThe library opens GRP pictures with their companion palettes, describes\nthem, and writes a picture with its palette from indices or RGB pixels.")
set(CPACK_DEBIAN_LIBZEDEVGRP_PACKAGE_SHLIBDEPS ON)
# A shlibs file for programs built against the library, and ldconfig run on
# install and removal (CPack writes both scripts).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")

zedevgrp_package(libzedevgrp_dev libzedevgrp-dev libdevel
  "ZEDEV GRP pictures for C programs: development files\nThe header zedevgrp.h, the pkg-config file and the link for -lzedevgrp.")
set(CPACK_DEBIAN_LIBZEDEVGRP_DEV_PACKAGE_DEPENDS "${lib_depends}")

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
