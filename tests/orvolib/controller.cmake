# Controller tests drive the controller against the simulated camera and the
# host tool's SQLite configuration database.
foreach(t orvolib_orvoController_test orvolib_orvoControllerProperties_test)
  if(TARGET ${t} AND TARGET camsim AND TARGET nvrhostlib)
    target_link_libraries(${t} PRIVATE camsim nvrhostlib)
  endif()
endforeach()
