# Framing one 5 MB Motion JPEG image that arrives in 1,400-byte pieces, by
# "kr_jpegparse" and by its frame scanner, beside one memchr pass.
if(TARGET krgst)
  pkg_check_modules(JPEG_BENCH_GSTCHECK REQUIRED IMPORTED_TARGET gstreamer-check-1.0)
  add_executable(jpeg_parse_bench ${CMAKE_CURRENT_LIST_DIR}/jpegParseBench.cpp)
  target_link_libraries(jpeg_parse_bench PRIVATE krgst PkgConfig::GST PkgConfig::JPEG_BENCH_GSTCHECK
    benchmark::benchmark)
endif()
