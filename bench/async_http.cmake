# Throughput of the asynchronous HTTP client against a plain libcurl multi
# loop over the same local server.
add_executable(async_http_bench ${CMAKE_CURRENT_LIST_DIR}/asyncHttpBench.cpp)
target_link_libraries(async_http_bench PRIVATE handlerkit PkgConfig::CURL)
if(BRISA_TSAN)
  target_compile_options(async_http_bench PRIVATE -Wno-tsan)
endif()
