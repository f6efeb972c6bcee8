# Reading every property through nvrhost and the plug-in, beside the same
# CGI requests sent by curl over one connection, against the simulator.
if(TARGET nvrhost AND TARGET nvrhostlib AND TARGET brisahandler AND TARGET camsim)
  add_executable(property_access_bench ${CMAKE_CURRENT_LIST_DIR}/propertyAccessBench.cpp)
  target_link_libraries(property_access_bench PRIVATE camsim nvrhostlib PkgConfig::CURL nlohmann_json::nlohmann_json)
  target_compile_definitions(property_access_bench PRIVATE BRISA_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    BRISA_LIB_DIR="${CMAKE_BINARY_DIR}/lib" BRISA_DATA_DIR="${BRISA_DATA_DIR}")
  add_dependencies(property_access_bench nvrhost brisahandler)
endif()
