# Stream controllers through which the host drives pipelines.
list(APPEND HANDLERKIT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/dhiSimpleStreamController.cpp)
list(APPEND HANDLERKIT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/dhiPipelineStepper.cpp)
list(APPEND HANDLERKIT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/dhiMultiStreamController.cpp)
list(APPEND HANDLERKIT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/dhiTeeStreamManager.cpp)
