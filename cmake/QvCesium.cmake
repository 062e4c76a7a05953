# CesiumJS for the command-center globe, from the npm package that scripts/setup keeps in its cache.
# Included from the top-level list: defines the target globe_assets. Run as a script (-P) it checks the
# package's digest and copies only package/Build/Cesium into the globe folder.
set(QV_CESIUM_VERSION 1.111.0)
set(QV_CESIUM_SHA512
  c16b416b5288308259477f54e13bfe0a42547827e2f377958c22f16e5622943f7377881beef9b757dcad989d3ebf4b2a93d450c2ce493a0ec7a1b6ecf4e0d3c5)

if(CMAKE_SCRIPT_MODE_FILE)
  # -DTARBALL=… -DDEST=… -DSTAMP=…
  file(SHA512 ${TARBALL} digest)
  if(NOT digest STREQUAL QV_CESIUM_SHA512)
    message(FATAL_ERROR "${TARBALL} does not match the pinned SHA-512 of cesium@${QV_CESIUM_VERSION}")
  endif()
  # Unpacked beside its destination: a rename across file systems (a build folder elsewhere) fails.
  set(work ${DEST}.unpack)
  file(REMOVE_RECURSE ${work})
  file(ARCHIVE_EXTRACT INPUT ${TARBALL} DESTINATION ${work} PATTERNS "package/Build/Cesium/*")
  if(NOT EXISTS ${work}/package/Build/Cesium/Cesium.js)
    message(FATAL_ERROR "${TARBALL} has no Build/Cesium/Cesium.js")
  endif()
  file(REMOVE_RECURSE ${DEST})
  file(RENAME ${work}/package/Build/Cesium ${DEST})
  file(REMOVE_RECURSE ${work})
  file(WRITE ${STAMP} "${QV_CESIUM_SHA512}\n")
  return()
endif()

if(DEFINED ENV{QV_CACHE_DIR} AND NOT "$ENV{QV_CACHE_DIR}" STREQUAL "")
  set(qv_cache_default $ENV{QV_CACHE_DIR})
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(qv_cache_default $ENV{XDG_CACHE_HOME}/quorvane)
else()
  set(qv_cache_default $ENV{HOME}/.cache/quorvane)
endif()
set(QV_CESIUM_TARBALL ${qv_cache_default}/cesium-${QV_CESIUM_VERSION}.tgz CACHE FILEPATH
  "The npm package cesium@${QV_CESIUM_VERSION} (scripts/setup fetches it)")
# The program's data folders lie at the root of the tree when it runs from a build folder.
set(QV_CESIUM_DEST ${CMAKE_SOURCE_DIR}/assets/globe/cesium)

if(EXISTS ${QV_CESIUM_TARBALL})
  set(stamp ${CMAKE_BINARY_DIR}/cesium-${QV_CESIUM_VERSION}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DTARBALL=${QV_CESIUM_TARBALL} -DDEST=${QV_CESIUM_DEST} -DSTAMP=${stamp}
            -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${QV_CESIUM_TARBALL} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Copying CesiumJS ${QV_CESIUM_VERSION} into assets/globe/cesium" VERBATIM)
  add_custom_target(globe_assets ALL DEPENDS ${stamp})
else()
  message(WARNING "cesium@${QV_CESIUM_VERSION} is not at ${QV_CESIUM_TARBALL}: run scripts/setup; "
                  "the command-center globe has no map until then")
  add_custom_target(globe_assets)
endif()
