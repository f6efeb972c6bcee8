# CPU of idle device controllers' worker threads.
if(TARGET orvo)
  add_executable(idle_controllers_bench ${CMAKE_CURRENT_LIST_DIR}/idleControllersBench.cpp)
  target_link_libraries(idle_controllers_bench PRIVATE orvo)
  target_compile_definitions(idle_controllers_bench PRIVATE BRISA_DATA_DIR="${BRISA_DATA_DIR}")
endif()
