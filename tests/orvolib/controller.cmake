# Controller tests drive the controller against the simulated camera and the
# host tool's SQLite configuration database.
foreach(t orvolib_orvoController_test orvolib_orvoControllerProperties_test orvolib_orvoControllerStreams_test
    orvolib_orvoControllerEventStreams_test
    orvolib_orvoPtzController_test)
  if(TARGET ${t} AND TARGET camsim AND TARGET nvrhostlib)
    target_link_libraries(${t} PRIVATE camsim nvrhostlib)
  endif()
endforeach()

# nvrhost stream and snapshot, run as processes with the real plug-in.
if(TARGET nvrhost AND TARGET brisahandler AND TARGET camsim)
  brisa_add_test(nvrhost_streamEndToEnd_test SOURCES ${CMAKE_SOURCE_DIR}/tests/nvrhost/streamEndToEnd_test.cpp
    LIBS camsim nlohmann_json::nlohmann_json)
  target_include_directories(nvrhost_streamEndToEnd_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/nvrhost ${CMAKE_SOURCE_DIR})
  add_dependencies(nvrhost_streamEndToEnd_test nvrhost brisahandler)
endif()

# nvrhost get and set, run as processes with the real plug-in.
if(TARGET nvrhost AND TARGET brisahandler AND TARGET camsim)
  brisa_add_test(nvrhost_propertiesEndToEnd_test SOURCES ${CMAKE_SOURCE_DIR}/tests/nvrhost/propertiesEndToEnd_test.cpp
    LIBS camsim nlohmann_json::nlohmann_json)
  target_include_directories(nvrhost_propertiesEndToEnd_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/nvrhost
    ${CMAKE_SOURCE_DIR})
  add_dependencies(nvrhost_propertiesEndToEnd_test nvrhost brisahandler)
endif()

# Live video end to end, once the simulator streams (RTSP and multipart).
if(TARGET brisa AND TARGET camsim AND TARGET nvrhostlib AND EXISTS ${CMAKE_SOURCE_DIR}/tools/camsim/rtspService.h)
  brisa_add_test(orvolib_videoStreamEndToEnd_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/videoStreamEndToEnd_e2e.cpp
    LIBS brisa camsim nvrhostlib)
endif()

# Live audio end to end against the simulator.
if(TARGET orvo AND TARGET camsim AND TARGET nvrhostlib AND EXISTS ${CMAKE_SOURCE_DIR}/tools/camsim/rtspService.h)
  brisa_add_test(orvolib_audioStreamEndToEnd_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/audioStreamEndToEnd_e2e.cpp
    LIBS orvo camsim nvrhostlib)
endif()
