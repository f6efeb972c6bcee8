# The controller's property groups are tested against the simulated camera
# and the host tool's SQLite configuration database.
if(TARGET orvolib_orvoControllerGroups_test AND TARGET camsim AND TARGET nvrhostlib)
  target_link_libraries(orvolib_orvoControllerGroups_test PRIVATE camsim nvrhostlib)
endif()
