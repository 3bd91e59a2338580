# qel-localservice: the local stand-in for the web services (account, rolls,
# object storage; weather joins as further files under localservice/). The
# tests link its library and run it in process.
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED)
file(GLOB_RECURSE QEL_LOCALSERVICE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/localservice/*.cpp ${CMAKE_SOURCE_DIR}/localservice/*.h)
list(REMOVE_ITEM QEL_LOCALSERVICE_SOURCES ${CMAKE_SOURCE_DIR}/localservice/main.cpp)
add_library(qel_localservice STATIC ${QEL_LOCALSERVICE_SOURCES})
target_include_directories(qel_localservice PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(qel_localservice PUBLIC Qt6::Core PkgConfig::CPPHTTPLIB OpenSSL::SSL OpenSSL::Crypto)
# State and port files are written the way the application writes its own
# (AtomicWrite: checked writes, fsync, rename), from the platform library,
# compiled once: the linker takes only those files (with their reasons in
# words and the blocking check, which refuses nowhere in a program without a
# GUI), and the libraries the rest of it needs are dropped as unused.
target_link_libraries(qel_localservice PRIVATE qelplatform)
# No class of the service's is a QObject.
set_target_properties(qel_localservice PROPERTIES AUTOMOC OFF)
# Rolls and their pictures are kept in SQLite (roll.sqlite under the state folder).
target_link_libraries(qel_localservice PRIVATE PkgConfig::SQLITE3)
target_compile_options(qel_localservice PRIVATE ${QEL_WARNINGS})

add_executable(qel-localservice ${CMAKE_SOURCE_DIR}/localservice/main.cpp)
# The program also takes the application's FileLock on its state folder.
target_link_libraries(qel-localservice PRIVATE qel_localservice qelplatform)
set_target_properties(qel-localservice PROPERTIES AUTOMOC OFF)

# The account tests use the service as their fake; their target is made later.
function(qel_localservice_wire_tests)
  if(TARGET test_account)
    target_link_libraries(test_account PRIVATE qel_localservice)
    add_dependencies(test_account qel-localservice)
    target_compile_definitions(test_account PRIVATE QEL_LOCALSERVICE_BINARY="$<TARGET_FILE:qel-localservice>")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qel_localservice_wire_tests)
