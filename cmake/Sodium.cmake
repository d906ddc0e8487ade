# libsodium: Ed25519 and BLAKE2b for the minisign signatures of images. Linux
# takes Debian's libsodium-dev; the Windows builds take the static library
# that scripts/windows.sh cross-builds from Debian's source package into
# FU_SODIUM_DIR, so both verify with the same library and code.
if(WIN32)
  set(FU_SODIUM_DIR "" CACHE PATH "libsodium cross-built for this target (scripts/windows.sh)")
  if(NOT EXISTS "${FU_SODIUM_DIR}/lib/libsodium.a")
    message(FATAL_ERROR "No libsodium for ${CMAKE_SYSTEM_PROCESSOR} in FU_SODIUM_DIR "
                        "('${FU_SODIUM_DIR}'): scripts/windows.sh builds it")
  endif()
  add_library(fu_sodium STATIC IMPORTED GLOBAL)
  set_target_properties(fu_sodium PROPERTIES
    IMPORTED_LOCATION ${FU_SODIUM_DIR}/lib/libsodium.a
    INTERFACE_INCLUDE_DIRECTORIES ${FU_SODIUM_DIR}/include
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  add_library(fu_sodium INTERFACE)
  target_link_libraries(fu_sodium INTERFACE PkgConfig::SODIUM)
endif()
