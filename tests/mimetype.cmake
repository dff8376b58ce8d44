# Builds a MIME database of the package's type alone with update-mime-database
# and checks that it takes *.qvr for application/x-qvr, "QVR archive".
find_program(UPDATEMIME update-mime-database)
if(NOT UPDATEMIME)
  message(FATAL_ERROR "update-mime-database is missing: apt-get install shared-mime-info")
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/packages)
file(COPY ${SOURCE} DESTINATION ${WORK}/packages)
# The database is where XDG_DATA_DIRS says one is, as on a desktop.
get_filename_component(datadir ${WORK} DIRECTORY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_DATA_DIRS=${datadir} ${UPDATEMIME} ${WORK}
  RESULT_VARIABLE result ERROR_VARIABLE said)
if(NOT result EQUAL 0 OR NOT said STREQUAL "")
  message(FATAL_ERROR "update-mime-database: ${result} ${said}")
endif()
file(READ ${WORK}/globs2 globs)
file(READ ${WORK}/application/x-qvr.xml described)
if(NOT globs MATCHES "\n50:application/x-qvr:\\*\\.qvr\n" OR NOT described MATCHES "<comment>QVR archive</comment>")
  message(FATAL_ERROR "the database does not take *.qvr for application/x-qvr, QVR archive:\n${globs}\n${described}")
endif()
message(STATUS "*.qvr is application/x-qvr, QVR archive")
