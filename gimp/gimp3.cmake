# The GIMP 3 plug-in, over libzedevgrp and the same grp_gimp.c and
# grp_gimp_host.c as the GIMP 2.10 one: file-grp, in its own folder below
# GIMP 3's plug-ins. Built where libgimp-3.0-dev is installed; a Debian
# release has one GIMP or the other, and both plug-ins go in the package
# gimp-plugin-zedevgrp.
if(PkgConfig_FOUND)
  pkg_check_modules(GIMP3 QUIET IMPORTED_TARGET gimp-3.0 gimpui-3.0)
endif()
if(GIMP3_FOUND)
  pkg_get_variable(GIMP3_LIBDIR gimp-3.0 gimplibdir)
  add_executable(file-grp-3 file_grp3.c grp_gimp.c grp_gimp_host.c)
  set_target_properties(file-grp-3 PROPERTIES C_STANDARD 11 OUTPUT_NAME file-grp
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/plug-ins-3/file-grp)
  target_compile_options(file-grp-3 PRIVATE -Wall -Wextra)
  target_link_libraries(file-grp-3 PRIVATE PkgConfig::GIMP3 libzedevgrp)

  # GIMP 3's folder below the install prefix: /usr/lib/<triplet>/gimp/3.0/plug-ins on Debian.
  string(REGEX REPLACE "^/usr/" "" gimp3_plug_in_dir "${GIMP3_LIBDIR}/plug-ins")
  set(ZEDEVGRP_GIMP3_PLUGIN_DIR "${gimp3_plug_in_dir}" CACHE STRING
      "Install folder of GIMP 3 plug-ins, below the prefix")
  zedevgrp_runpath_to_library(file-grp-3 "${ZEDEVGRP_GIMP3_PLUGIN_DIR}/file-grp")
  install(TARGETS file-grp-3 RUNTIME DESTINATION ${ZEDEVGRP_GIMP3_PLUGIN_DIR}/file-grp
          COMPONENT gimp_plugin)

  find_program(GIMP3_CONSOLE gimp-console-3.0)
  if(GIMP3_CONSOLE)
    add_test(NAME gimp3_plugin
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/gimp_plugin_test.sh ${GIMP3_CONSOLE}
                     $<TARGET_FILE:file-grp-3> $<TARGET_FILE:zedevgrp> ${PROJECT_SOURCE_DIR}/samples)
  endif()
else()
  message(STATUS "libgimp-3.0-dev not found: the GIMP 3 plug-in is not built")
endif()
