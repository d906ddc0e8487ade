# Installation in Debian's places and the .deb made by CPack.
#
# The updater keeps its libraries, settings and image files beside its own
# executable (the program folder), so the programs and everything they read
# live together in /usr/lib/flashupdate; /usr/bin holds links to the programs
# a user starts by name.
set(FU_PROGRAM_DIR lib/flashupdate)
set(FU_PROGRAMS FlashUpdate flashupdate-cli imagepack traceview)

foreach(program ${FU_PROGRAMS})
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${FU_PROGRAM_DIR})
    file(RELATIVE_PATH link_target ${CMAKE_INSTALL_PREFIX}/bin
         ${CMAKE_INSTALL_PREFIX}/${FU_PROGRAM_DIR}/${program})
    install(CODE "
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
      file(CREATE_LINK ../${FU_PROGRAM_DIR}/${program}
           \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\" SYMBOLIC)")
  endif()
endforeach()
if(TARGET Update_TAM)
  # A copy, as in the build: the hand-over starts it by this name. Copied
  # from the installed FlashUpdate, which is stripped when the package is
  # made.
  install(CODE "
    set(folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${FU_PROGRAM_DIR}\")
    file(COPY_FILE \"\${folder}/FlashUpdate\" \"\${folder}/Update_TAM\")")
endif()
install(TARGETS CodeBook ZANUpdate LIBRARY DESTINATION ${FU_PROGRAM_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/ui/win32/package/system_config.ini
              ${CMAKE_SOURCE_DIR}/ui/win32/package/model_def.ini
        DESTINATION ${FU_PROGRAM_DIR})

# The folder of the device locks, made at boot (and by the postinst at once).
install(FILES ${CMAKE_SOURCE_DIR}/package/linux/tmpfiles.conf DESTINATION lib/tmpfiles.d
        RENAME flashupdate.conf)

# Desktop menu entry with the program's icon.
install(FILES ${CMAKE_SOURCE_DIR}/package/linux/flashupdate.desktop
        DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/ui/wx/UpdateIcon.xpm DESTINATION share/pixmaps
        RENAME flashupdate.xpm)

# Manual pages, with the program version filled in, compressed as Debian
# keeps them.
foreach(page FlashUpdate.1 flashupdate-cli.1 imagepack.1 traceview.1)
  set(filled ${CMAKE_BINARY_DIR}/man/${page})
  set(gz ${filled}.gz)
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page} ${filled} @ONLY)
  add_custom_command(
    OUTPUT ${gz}
    COMMAND gzip -9nc ${filled} > ${gz}
    DEPENDS ${filled}
    VERBATIM)
  list(APPEND FU_MAN_PAGES ${gz})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${FU_MAN_PAGES})
install(FILES ${FU_MAN_PAGES} DESTINATION share/man/man1)

# The manual with its screenshots, the copyright file and the changelog,
# compressed as Debian keeps it.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION share/doc/flashupdate
        PATTERN man EXCLUDE)
set(FU_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${FU_CHANGELOG_GZ}
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/package/linux/changelog > ${FU_CHANGELOG_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/package/linux/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${FU_CHANGELOG_GZ})
install(FILES ${CMAKE_SOURCE_DIR}/package/linux/copyright ${FU_CHANGELOG_GZ}
        DESTINATION share/doc/flashupdate)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME flashupdate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# No mail address of the maintainers is published: a name under .invalid,
# the top-level domain kept for addresses that reach nobody.
set(CPACK_PACKAGE_CONTACT "FlashUpdate maintainers <flashupdate@flashupdate.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware updater for PLCs with NXP LPC microcontrollers")
# The extended description below the summary; CPack formats its lines.
set(CPACK_PACKAGE_DESCRIPTION
    "The updater stops a PLC connected to a serial port (or a serial device
server over RFC 2217 or raw TCP), reads its model, restarts it into the
chip's ISP bootloader (LPC1768, LPC1765, LPC2364, LPC1788), chooses the
firmware image for that model, programs the flash and reports success or a
clear failure.

The package holds the window FlashUpdate (also as Update_TAM, which a host
program's hand-over starts), the command line flashupdate-cli for scripts
and production lines (several PLCs at once, reports), imagepack for making
firmware image files, the trace viewer traceview, and the libraries
CodeBook and ZANUpdate with sample settings, in /usr/lib/flashupdate.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/package/linux/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Depends from the libraries the programs link, found by dpkg-shlibdeps when
# the package is made (cmake/DebDepends.cmake). CPack's own search for them
# (CPACK_DEBIAN_PACKAGE_SHLIBDEPS) would also make maintainer scripts that
# call ldconfig, which the program folder's private libraries do not need.
set(FU_DEB_BINARIES)
foreach(target ${FU_PROGRAMS} CodeBook ZANUpdate)
  if(TARGET ${target})
    list(APPEND FU_DEB_BINARIES $<TARGET_FILE:${target}>)
  endif()
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/DebDepends.cmake.in
               ${CMAKE_BINARY_DIR}/DebDepends.cmake.genex @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/DebDepends.cmake
     INPUT ${CMAKE_BINARY_DIR}/DebDepends.cmake.genex)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/DebDepends.cmake)
include(CPack)
