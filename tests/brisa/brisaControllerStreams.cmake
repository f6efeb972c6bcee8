# The family's video streams through its controller, against the camera
# simulator and the host's SQLite configuration database.
if(TARGET brisa AND TARGET camsim AND TARGET nvrhostlib)
  brisa_add_test(brisa_controllerStreams_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/brisaControllerStreams_test.cpp
    LIBS brisa camsim nvrhostlib)
endif()
