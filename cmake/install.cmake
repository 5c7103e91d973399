# Installation (`cmake --install`) and the Debian packages (`cpack` in the build folder).
#
# Under the prefix:
#   lib/quorvex/          the program folder of an install: the programs, and the default
#                         Settings.xml and zbinfo.dat when the build was given them
#   bin/quorvex           a link to the client (bin/quorvex-demo-server for the service)
#   share/applications/, share/icons/hicolor/, share/metainfo/, share/man/man1/
# A per-user prefix (e.g. ~/.local/opt/quorvex) leaves lib/quorvex writable, so the client
# keeps its files there and updates itself; a system-wide one does not (see
# src/platform/program_folder.h).
#
# Components: "client" (package quorvex) and "demo" (package quorvex-demo-server), so a
# subscriber's install does not carry the development service.

set(QUORVEX_INSTALL_PROGRAM_DIR "lib/quorvex" CACHE STRING
    "Program folder of an install, relative to the prefix")
set(QUORVEX_DEFAULT_SETTINGS "" CACHE FILEPATH "Settings.xml to install as the default (optional)")
set(QUORVEX_DEFAULT_ZBINFO "" CACHE FILEPATH "zbinfo.dat to install as the default (optional)")
set(QUORVEX_PACKAGE_MAINTAINER "Quorvex developers <packages@quorvex.example>" CACHE STRING
    "Maintainer field of the Debian packages")

set(QV_APP_ID com.talvenor.Quorvex)
string(TIMESTAMP QV_RELEASE_DATE "%Y-%m-%d" UTC)

# Programs installed into the program folder when the build makes them. The crash reporter is
# started from beside the client, so it goes into the same folder.
set(QV_CLIENT_PROGRAMS quorvex quorvex-crash-reporter)
foreach(program IN LISTS QV_CLIENT_PROGRAMS)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${QUORVEX_INSTALL_PROGRAM_DIR} COMPONENT client)
  endif()
endforeach()
if(TARGET quorvex-demo-server)
  install(TARGETS quorvex-demo-server RUNTIME DESTINATION ${QUORVEX_INSTALL_PROGRAM_DIR} COMPONENT demo)
endif()

foreach(pair "QUORVEX_DEFAULT_SETTINGS;Settings.xml" "QUORVEX_DEFAULT_ZBINFO;zbinfo.dat")
  list(GET pair 0 var)
  list(GET pair 1 name)
  if(${var})
    if(NOT EXISTS "${${var}}")
      message(FATAL_ERROR "${var}: no such file: ${${var}}")
    endif()
    install(FILES "${${var}}" DESTINATION ${QUORVEX_INSTALL_PROGRAM_DIR} RENAME ${name}
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT client)
  endif()
endforeach()

# Links on the PATH and the desktop entry are made at install time, when the prefix is known
# (`cmake --install --prefix` may change it).
function(qv_install_link name target component)
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${name}\")
    file(RELATIVE_PATH to \"\${CMAKE_INSTALL_PREFIX}/bin\" \"\${CMAKE_INSTALL_PREFIX}/${QUORVEX_INSTALL_PROGRAM_DIR}/${target}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK \"\${to}\" \"\${link}\" SYMBOLIC)
    message(STATUS \"Installing: \${link} -> \${to}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/bin/${name}\")
  " COMPONENT ${component})
endfunction()

if(TARGET quorvex)
  qv_install_link(quorvex quorvex client)

  install(CODE "
    set(QV_DESKTOP_EXEC \"\${CMAKE_INSTALL_PREFIX}/bin/quorvex\")
    set(entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/${QV_APP_ID}.desktop\")
    configure_file(\"${CMAKE_SOURCE_DIR}/packaging/${QV_APP_ID}.desktop.in\" \"\${entry}\" @ONLY)
    file(CHMOD \"\${entry}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    message(STATUS \"Installing: \${entry}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/share/applications/${QV_APP_ID}.desktop\")
  " COMPONENT client)

  install(DIRECTORY ${CMAKE_SOURCE_DIR}/res/icons/hicolor DESTINATION share/icons COMPONENT client)

  configure_file(${CMAKE_SOURCE_DIR}/packaging/${QV_APP_ID}.metainfo.xml.in
                 ${CMAKE_BINARY_DIR}/packaging/${QV_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${QV_APP_ID}.metainfo.xml DESTINATION share/metainfo
          COMPONENT client)

  # The manual page, compressed without a time stamp as Debian wants it.
  configure_file(${CMAKE_SOURCE_DIR}/packaging/quorvex.1.in ${CMAKE_BINARY_DIR}/packaging/quorvex.1 @ONLY)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/packaging/quorvex.1.gz
    COMMAND gzip -9 -n -f -k ${CMAKE_BINARY_DIR}/packaging/quorvex.1
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/quorvex.1
    VERBATIM)
  add_custom_target(quorvex_manual ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/quorvex.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/quorvex.1.gz DESTINATION share/man/man1 COMPONENT client)
endif()
if(TARGET quorvex-demo-server)
  qv_install_link(quorvex-demo-server quorvex-demo-server demo)
endif()

# ---- Debian packages: `cpack` in the build folder writes quorvex_VERSION_ARCH.deb and
# quorvex-demo-server_VERSION_ARCH.deb. They install under /opt/quorvex; the desktop entry,
# icons, metainfo, manual page and the commands on the PATH go to the system's places
# (cmake/deb_layout.cmake). Nothing is run at install or removal, so the users' data stays.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvex)
set(CPACK_PACKAGE_VENDOR Talvenor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUORVEX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/quorvex)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client)
if(TARGET quorvex-demo-server)
  list(APPEND CPACK_COMPONENTS_ALL demo)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVEX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME quorvex)
set(CPACK_DEBIAN_DEMO_PACKAGE_NAME quorvex-demo-server)
# The web views run in a helper process that no library link names.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "libqt6webenginecore6-bin")
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
    "A-share stock-tracking client\n\
The desktop client of a subscription stock-tracking service for the Shanghai\n\
and Shenzhen A-share markets: a live all-A-share quote list, the two\n\
composite indices, pop-up tracking messages beside the notification area, the\n\
service's tracking pages and a one-keystroke stock lookup. Also runs without\n\
windows (quorvex --headless).")
set(CPACK_COMPONENT_DEMO_DESCRIPTION
    "development quote service for the Quorvex client\n\
A quote server, the service's web pages and a control interface on loopback\n\
ports, with a simulated market, for trying and testing the Quorvex client\n\
without a subscription.")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/deb_layout.cmake)
# What the layout script needs to know.
set(CPACK_QV_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_QV_BINARY_DIR ${CMAKE_BINARY_DIR})
set(CPACK_QV_PROGRAM_DIR ${QUORVEX_INSTALL_PROGRAM_DIR})
set(CPACK_QV_WEB_HOST ${QUORVEX_WEB_HOST})
set(CPACK_QV_RELEASE_DATE ${QV_RELEASE_DATE})
include(CPack)
