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
  # A copy, as in the build: the hand-over starts it by this name.
  install(PROGRAMS ${CMAKE_BINARY_DIR}/bin/Update_TAM DESTINATION ${FU_PROGRAM_DIR})
endif()
install(TARGETS CodeBook ZANUpdate LIBRARY DESTINATION ${FU_PROGRAM_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/ui/win32/package/system_config.ini
              ${CMAKE_SOURCE_DIR}/ui/win32/package/model_def.ini
        DESTINATION ${FU_PROGRAM_DIR})

# Desktop menu entry with the program's icon.
install(FILES ${CMAKE_SOURCE_DIR}/package/linux/flashupdate.desktop
        DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/ui/wx/UpdateIcon.xpm DESTINATION share/pixmaps
        RENAME flashupdate.xpm)

# Manual pages, with the program version filled in, compressed as Debian
# keeps them.
foreach(page flashupdate-cli.1 imagepack.1)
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

# The manual with its screenshots.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION share/doc/flashupdate
        PATTERN man EXCLUDE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME flashupdate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "FlashUpdate maintainers <flashupdate@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware updater for PLCs with NXP LPC microcontrollers")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
