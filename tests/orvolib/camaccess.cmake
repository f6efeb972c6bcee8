# Camera-access tests run against real HTTP servers on loopback: a small
# libsoup server of their own (soupTestServer.h).
foreach(t orvolib_httpInterface_test orvolib_cgiLib_test orvolib_camera_test orvolib_deviceQuery_test)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE PkgConfig::SOUP)
  endif()
endforeach()
