# Stream controllers through which the host drives pipelines.
list(APPEND HANDLERKIT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/dhiSimpleStreamController.cpp)
