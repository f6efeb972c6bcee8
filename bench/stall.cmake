# What a stall watch costs a buffer: the candidates on one pass-through pipeline.
if(TARGET krgst)
  add_executable(stall_watch_bench ${CMAKE_CURRENT_LIST_DIR}/stallWatchBench.cpp)
  target_link_libraries(stall_watch_bench PRIVATE krgst PkgConfig::GST)
endif()
