# Asynchronous HTTP client: error categories, worker service and timers, the
# libcurl multi driver and the client itself.
set(ASYNCHTTP_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dhiErrorCategory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dhiAsioService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dhiAsioTimer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dhiEpoll.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dhiCurl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dhiUri.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dhiAsioCurl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dhiHttpOptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dhiHttpXfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dhiSingleHttpImpl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dhiAsyncHttpClient.cpp
)
list(APPEND HANDLERKIT_SOURCES ${ASYNCHTTP_SOURCES})
# Boost.Asio issues thread fences, which ThreadSanitizer does not model and
# GCC warns about; its own locks carry the ordering that matters.
if(BRISA_TSAN)
  set_source_files_properties(${ASYNCHTTP_SOURCES} PROPERTIES COMPILE_OPTIONS -Wno-tsan)
endif()
