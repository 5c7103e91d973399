# Run by cpack after it has installed each component into its staging folder and before it
# builds the packages: turns the /opt/quorvex install into a Debian package's layout.
#   - the desktop entry, icons, metainfo and manual page move to /usr/share, where the desktop
#     and man find them;
#   - the commands get links in /usr/bin;
#   - the client's program folder gets the system-install marker, so even root keeps its
#     files in the user's data folder and never changes the package's files;
#   - each package gets its copyright, changelog and lintian overrides (installing into /opt
#     is this package's choice, which lintian would otherwise report as an error).

set(prefix "${CPACK_PACKAGING_INSTALL_PREFIX}")
string(REGEX REPLACE "^/" "" prefix_rel "${prefix}")
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)

function(qv_write path text)
  get_filename_component(dir "${path}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${path}" "${text}")
  file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

function(qv_gzip path)
  execute_process(COMMAND gzip -9 -n -f "${path}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${path} failed")
  endif()
endfunction()

file(GLOB stages LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(stage IN LISTS stages)
  if(NOT IS_DIRECTORY "${stage}/${prefix_rel}")
    continue()
  endif()
  get_filename_component(component "${stage}" NAME)
  string(TOUPPER "${component}" upper)
  set(package "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
  if(NOT package)
    message(FATAL_ERROR "no package name for the component ${component}")
  endif()
  set(root "${stage}/${prefix_rel}")

  # The desktop's and man's places.
  foreach(part applications icons metainfo man)
    if(IS_DIRECTORY "${root}/share/${part}")
      file(MAKE_DIRECTORY "${stage}/usr/share")
      file(RENAME "${root}/share/${part}" "${stage}/usr/share/${part}")
    endif()
  endforeach()
  file(GLOB left "${root}/share/*")
  if(NOT left)
    file(REMOVE_RECURSE "${root}/share")
  endif()

  # The commands on the PATH.
  file(GLOB commands RELATIVE "${root}/bin" "${root}/bin/*")
  foreach(command IN LISTS commands)
    file(MAKE_DIRECTORY "${stage}/usr/bin")
    file(CREATE_LINK "${prefix}/bin/${command}" "${stage}/usr/bin/${command}" SYMBOLIC)
  endforeach()

  if(component STREQUAL "client")
    qv_write("${root}/${CPACK_QV_PROGRAM_DIR}/system-install"
             "This Quorvex is installed by the system's package manager. Each user's settings\n\
and data live in $XDG_DATA_HOME/Quorvex (by default ~/.local/share/Quorvex), copied\n\
from the defaults here at the first start; the program does not update itself.\n")
  endif()

  set(doc "${stage}/usr/share/doc/${package}")
  set(QUORVEX_WEB_HOST "${CPACK_QV_WEB_HOST}")
  string(SUBSTRING "${CPACK_QV_RELEASE_DATE}" 0 4 QV_COPYRIGHT_YEAR)
  file(READ "${CPACK_QV_SOURCE_DIR}/packaging/copyright" copyright)
  string(CONFIGURE "${copyright}" copyright @ONLY)
  qv_write("${doc}/copyright" "${copyright}")
  qv_write("${doc}/changelog"
           "${package} (${CPACK_PACKAGE_VERSION}) stable; urgency=medium\n\n  * Release ${CPACK_PACKAGE_VERSION}.\n\n -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${changelog_date}\n")
  qv_gzip("${doc}/changelog")
  qv_write("${stage}/usr/share/lintian/overrides/${package}" "${package}: dir-or-file-in-opt\n")

  # Staging folders carry the umask of whoever ran cpack; the package's folders are 0755.
  file(GLOB_RECURSE dirs LIST_DIRECTORIES true "${stage}/*")
  foreach(d IN LISTS dirs)
    if(IS_DIRECTORY "${d}" AND NOT IS_SYMLINK "${d}")
      file(CHMOD "${d}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
endforeach()
