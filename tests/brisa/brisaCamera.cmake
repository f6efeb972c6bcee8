# The family's camera commands and encoder stream configuration, against the
# camera simulator and the host's SQLite configuration database.
if(TARGET brisa AND TARGET camsim AND TARGET nvrhostlib)
  brisa_add_test(brisa_camera_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/brisaCamera_test.cpp ${CMAKE_CURRENT_LIST_DIR}/brisaStreamConfig_test.cpp
    LIBS brisa camsim nvrhostlib)
endif()
