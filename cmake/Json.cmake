# fu_json: nlohmann-json (Debian's nlohmann-json3-dev, header only) for the
# console's --events lines and their reader. The Windows cross build takes
# the same headers from a copy of their own folder, so that no other host
# header comes into its include path.
add_library(fu_json INTERFACE)
if(CMAKE_CROSSCOMPILING)
  find_path(FU_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
            REQUIRED)
  file(COPY ${FU_NLOHMANN_JSON_DIR}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/nlohmann-json)
  target_include_directories(fu_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/nlohmann-json)
else()
  find_package(nlohmann_json 3.9 REQUIRED)
  target_link_libraries(fu_json INTERFACE nlohmann_json::nlohmann_json)
endif()
