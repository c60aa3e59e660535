# SQLite::SQLite3 for the Windows build: the official amalgamation, fetched and checked by
# scripts/sqlite-amalgamation.sh into the build folder, compiled here.
set(NELVO_SQLITE_DIR ${CMAKE_BINARY_DIR}/sqlite-autoconf-3520000)
if(NOT EXISTS ${NELVO_SQLITE_DIR}/.verified)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/sqlite-amalgamation.sh ${CMAKE_BINARY_DIR}
                  RESULT_VARIABLE sqlite_fetch)
  if(NOT sqlite_fetch EQUAL 0)
    message(FATAL_ERROR "Could not get SQLite's amalgamation (scripts/sqlite-amalgamation.sh)")
  endif()
endif()
add_library(nelvo_sqlite3 STATIC ${NELVO_SQLITE_DIR}/sqlite3.c)
target_include_directories(nelvo_sqlite3 SYSTEM PUBLIC ${NELVO_SQLITE_DIR})
# Optimised whatever the build type: it is somebody else's code, and the upgrade's speed is in it.
target_compile_options(nelvo_sqlite3 PRIVATE -O2 -w)
# As Debian's libsqlite3 is built, so that both systems run the same SQL the same way.
target_compile_definitions(nelvo_sqlite3 PRIVATE SQLITE_ENABLE_COLUMN_METADATA SQLITE_ENABLE_FTS5
                           SQLITE_ENABLE_RTREE SQLITE_ENABLE_MATH_FUNCTIONS SQLITE_SECURE_DELETE)
add_library(SQLite::SQLite3 ALIAS nelvo_sqlite3)
