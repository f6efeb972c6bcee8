# Boost.Asio's thread fences: see handlerkit/asynchttp.cmake.
if(BRISA_TSAN)
  foreach(test handlerkit_dhiAsioTimer_test handlerkit_dhiAsioCurl_test handlerkit_dhiAsyncHttpClient_test)
    if(TARGET ${test})
      target_compile_options(${test} PRIVATE -Wno-tsan)
    endif()
  endforeach()
endif()
