# The family's device controller against the camera simulator and the
# host's SQLite configuration database.
if(TARGET brisa AND TARGET camsim AND TARGET nvrhostlib)
  brisa_add_test(brisa_controller_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/brisaController_test.cpp
    LIBS brisa camsim nvrhostlib)
  brisa_add_test(brisa_ptz_controller_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/brisaPtzController_test.cpp
    LIBS brisa camsim nvrhostlib)
endif()
