# The preset store drives a real PTZ controller: a simulated dome behind the
# family's controller, with the host tool's SQLite configuration database.
if(TARGET handlerkit_dhiPresetStore_test AND TARGET brisa AND TARGET camsim AND TARGET nvrhostlib)
  target_link_libraries(handlerkit_dhiPresetStore_test PRIVATE brisa camsim nvrhostlib)
endif()
