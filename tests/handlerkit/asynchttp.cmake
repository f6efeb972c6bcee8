# The loopback HTTP server the asynchronous HTTP tests talk to.
add_library(handlerkit_test_http_server STATIC ${CMAKE_CURRENT_LIST_DIR}/testHttpServer.cpp)
target_include_directories(handlerkit_test_http_server PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(handlerkit_test_http_server PUBLIC PkgConfig::SOUP PkgConfig::GLIB)
foreach(test handlerkit_dhiAsioCurl_test handlerkit_dhiAsyncHttpClient_test)
  if(TARGET ${test})
    target_link_libraries(${test} PRIVATE handlerkit_test_http_server)
  endif()
endforeach()
