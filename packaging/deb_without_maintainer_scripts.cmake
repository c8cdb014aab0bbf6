# Run by cpack after it has made the .debs (CPACK_POST_BUILD_SCRIPTS). cpack
# gives a package that holds a shared library below /usr/lib a postinst and
# a postrm that run ldconfig; dpkg's ldconfig trigger (the package's
# `triggers` file) does that work, and a postrm would keep a removed package
# in dpkg's "config-files" state until purged. So the two scripts are taken
# out of the library's package again; nothing else in it changes.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^libzedevgrp[0-9]+_")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb -R ${deb} failed")
  endif()
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b "${tree}" "${deb}"
                  OUTPUT_QUIET RESULT_VARIABLE failed)
  file(REMOVE_RECURSE "${tree}")
  if(failed)
    message(FATAL_ERROR "dpkg-deb -b ${deb} failed")
  endif()
endforeach()
