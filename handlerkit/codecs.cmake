# Codec enumerations and stream identifiers.
list(APPEND HANDLERKIT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/dhiCodecs.cpp)
