# Live video through the controller beside a plain pipeline and ffmpeg, once
# the simulator streams.
if(TARGET brisa AND TARGET nvrhostlib AND TARGET camsim AND EXISTS ${CMAKE_SOURCE_DIR}/tools/camsim/rtspService.h)
  add_executable(stream_bench ${CMAKE_CURRENT_LIST_DIR}/streamBench.cpp)
  target_link_libraries(stream_bench PRIVATE brisa nvrhostlib)
  target_compile_definitions(stream_bench PRIVATE BRISA_DATA_DIR="${BRISA_DATA_DIR}"
    BRISA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  add_dependencies(stream_bench camsim_main)
endif()
