# Test fixture: installs the wrapper, its description file and the module into the build folder, and makes the tests' Wine prefix with --setup.
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE}
  OUTPUT_QUIET RESULT_VARIABLE installed)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (is dist/VOLANT.SCR built? scripts/build builds it)")
endif()
file(REMOVE_RECURSE ${DATA_HOME})
execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_DATA_HOME=${DATA_HOME} ${WRAPPER} --setup --no-xscreensaver-list
  RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "volant-xscreensaver --setup failed")
endif()
if(NOT EXISTS ${DATA_HOME}/volant-xscreensaver/drive_c/windows/system32)
  message(FATAL_ERROR "--setup made no Wine prefix")
endif()
