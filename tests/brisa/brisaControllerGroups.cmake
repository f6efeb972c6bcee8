# The controller's property groups on the family's camera, over the wire to
# the camera simulator, with the host's SQLite configuration database.
if(TARGET brisa AND TARGET camsim AND TARGET nvrhostlib)
  brisa_add_test(brisa_controllerGroups_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/brisaControllerGroups_test.cpp
    LIBS brisa camsim nvrhostlib)
endif()
