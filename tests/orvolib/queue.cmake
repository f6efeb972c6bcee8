# The slot records are tested against the host tool's SQLite configuration
# database, reached through the host's own device context.
if(TARGET orvolib_orvoCommon_test AND TARGET nvrhostlib)
  target_link_libraries(orvolib_orvoCommon_test PRIVATE nvrhostlib)
endif()
