# Settings shared by the two model libraries: only the named C exports leave
# the library, under the product's file names on every platform.
function(fu_shared_library_exports target map)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  if(WIN32)
    # CodeBook.dll / ZANUpdate.dll, self-contained: the MinGW runtimes
    # (libgcc, libstdc++, winpthread) are linked in, so only system DLLs load.
    set_target_properties(${target} PROPERTIES PREFIX "")
    target_link_options(${target} PRIVATE -static)
  else()
    # The version script also hides the standard library's template code
    # that -fvisibility=hidden cannot reach.
    target_link_options(${target} PRIVATE -Wl,--version-script=${map})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()
endfunction()

# Sources of a model library that something else needs too, compiled once as
# an object library with the libraries' settings.
function(fu_shared_library_objects target)
  add_library(${target} OBJECT ${ARGN})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
endfunction()
