# qel-localservice: the local stand-in for the web services (account, rolls,
# object storage; weather joins as further files under localservice/). The
# tests link its library and run it in process.
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED)
file(GLOB_RECURSE QEL_LOCALSERVICE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/localservice/*.cpp ${CMAKE_SOURCE_DIR}/localservice/*.h)
list(REMOVE_ITEM QEL_LOCALSERVICE_SOURCES ${CMAKE_SOURCE_DIR}/localservice/main.cpp)
# State and port files are written the way the application writes its own
# (checked writes, fsync, rename); that file needs only Qt Core and POSIX.
# Its reasons in words come with it, and the blocking check it calls (a
# program without a GUI refuses nowhere).
set(QEL_SHARED_PLATFORM_SOURCES ${CMAKE_SOURCE_DIR}/src/platform/AtomicWrite.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/FileAccessReason.cpp ${CMAKE_SOURCE_DIR}/src/platform/Blocking.cpp)
list(APPEND QEL_LOCALSERVICE_SOURCES ${QEL_SHARED_PLATFORM_SOURCES})
add_library(qel_localservice STATIC ${QEL_LOCALSERVICE_SOURCES})
target_include_directories(qel_localservice PUBLIC ${CMAKE_SOURCE_DIR})
target_include_directories(qel_localservice PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(qel_localservice PUBLIC Qt6::Core PkgConfig::CPPHTTPLIB OpenSSL::SSL OpenSSL::Crypto)
# Rolls and their pictures are kept in SQLite (roll.sqlite under the state folder).
target_link_libraries(qel_localservice PRIVATE PkgConfig::SQLITE3)
target_compile_options(qel_localservice PRIVATE ${QEL_WARNINGS})

add_executable(qel-localservice ${CMAKE_SOURCE_DIR}/localservice/main.cpp)
target_include_directories(qel-localservice PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(qel-localservice PRIVATE qel_localservice)

# The account tests use the service as their fake; their target is made later.
function(qel_localservice_wire_tests)
  if(TARGET test_account)
    target_link_libraries(test_account PRIVATE qel_localservice)
    add_dependencies(test_account qel-localservice)
    target_compile_definitions(test_account PRIVATE QEL_LOCALSERVICE_BINARY="$<TARGET_FILE:qel-localservice>")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qel_localservice_wire_tests)
