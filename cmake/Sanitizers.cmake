# Sanitizer builds: FU_SANITIZE=address,undefined or FU_SANITIZE=thread.
if(FU_SANITIZE)
  add_compile_options(-fsanitize=${FU_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${FU_SANITIZE})
  if(FU_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()
if(FU_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FU_FUZZ needs clang (CXX=clang++)")
  endif()
  # Coverage instrumentation for the code under test; the fuzz targets add
  # the libFuzzer driver themselves.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()
