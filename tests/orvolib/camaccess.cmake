# Identification through the plug-in as a host opens it, against the
# simulated camera.
if(TARGET brisahandler AND TARGET camsim)
  brisa_add_test(brisa_identify_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/brisaIdentify_e2e.cpp
    LIBS handlerapi camsim ${CMAKE_DL_LIBS})
  target_include_directories(brisa_identify_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  add_dependencies(brisa_identify_test brisahandler)
endif()

# nvrhost identify, run in-process against the real plug-in and the simulator.
if(TARGET nvrhostlib AND TARGET brisahandler AND TARGET camsim)
  brisa_add_test(nvrhost_identify_test SOURCES ${CMAKE_SOURCE_DIR}/tests/nvrhost/identify_test.cpp
    LIBS nvrhostlib camsim nlohmann_json::nlohmann_json)
  add_dependencies(nvrhost_identify_test brisahandler)
endif()
