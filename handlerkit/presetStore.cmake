# Presets kept in the host's configuration database.
list(APPEND HANDLERKIT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/dhiPresetStore.cpp)
