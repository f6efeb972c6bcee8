# Every camera-facing operation of the plug-in against every fault the
# simulated camera injects.
if(TARGET brisa AND TARGET camsim AND TARGET nvrhostlib)
  brisa_add_test(brisa_faultMatrix_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/brisaFaultMatrix_test.cpp
    LIBS brisa camsim nvrhostlib)
endif()
