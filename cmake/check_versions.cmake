# Fails unless every other place that states the release version states
# VERSION, the version of project() in the top-level CMakeLists.txt: the
# Python package (pyproject.toml and __version__) as it is, the page's npm
# package and its lock file with the third number npm requires.
#   cmake -DVERSION=2.0 -DROOT=<source dir> -P check_versions.cmake
string(REGEX MATCHALL "[0-9]+" numbers "${VERSION}")
list(LENGTH numbers count)
set(semver "${VERSION}")
while(count LESS 3)
  string(APPEND semver ".0")
  math(EXPR count "${count} + 1")
endwhile()

set(failures "")
function(expect file pattern wanted)
  file(READ "${ROOT}/${file}" text)
  string(REGEX MATCH "${pattern}" found "${text}")
  if(NOT CMAKE_MATCH_1 STREQUAL wanted)
    set(failures "${failures}\n  ${file} says \"${CMAKE_MATCH_1}\", not \"${wanted}\"" PARENT_SCOPE)
  endif()
endfunction()
expect(python/pyproject.toml "\nversion = \"([^\"]*)\"" "${VERSION}")
expect(python/zedevgrp/__init__.py "\n__version__ = \"([^\"]*)\"" "${VERSION}")
expect(web/package.json "\n  \"version\": \"([^\"]*)\"" "${semver}")
expect(web/package-lock.json "\"name\": \"zedevgrp-web\",\n  \"version\": \"([^\"]*)\"" "${semver}")
expect(web/package-lock.json "\"\": {\n      \"name\": \"zedevgrp-web\",\n      \"version\": \"([^\"]*)\"" "${semver}")
if(failures)
  message(FATAL_ERROR "the release version is ${VERSION}, set in CMakeLists.txt:${failures}")
endif()
