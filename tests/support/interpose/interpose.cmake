# The GUI thread's rule held below our own wrappers (GuiThreadRule.h): the
# C library's blocking calls taken over in every test program, and the
# application's libraries linked into an address range of their own so the
# test's own code may block. Called once tests/CMakeLists.txt has made its
# programs.
add_library(qel_interpose OBJECT ${CMAKE_CURRENT_LIST_DIR}/GuiThreadRule.cpp ${CMAKE_CURRENT_LIST_DIR}/HeldFiles.cpp)
target_include_directories(qel_interpose PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(qel_interpose PRIVATE Qt6::Core)
set_target_properties(qel_interpose PROPERTIES UNITY_BUILD OFF)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/GuiThreadRule.cpp ${CMAKE_CURRENT_LIST_DIR}/HeldFiles.cpp
  PROPERTIES SKIP_PRECOMPILE_HEADERS ON)

# The same rule preloaded into the application: LD_PRELOAD=.../libqel-strict.so
# with QEL_STRICT_THREADS=1 (scripts/run.sh --strict).
add_library(qel-strict SHARED ${CMAKE_CURRENT_LIST_DIR}/GuiThreadRule.cpp)
set_target_properties(qel-strict PROPERTIES UNITY_BUILD OFF)
target_compile_options(qel-strict PRIVATE ${QEL_WARNINGS})

set(QEL_APP_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/app-text.ld)
function(qel_hold_gui_thread_rule)
  get_property(targets DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    if(target MATCHES "^test_")
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:qel_interpose>)
      target_link_options(${target} PRIVATE "LINKER:-T,${QEL_APP_TEXT_SCRIPT}"
                                            "LINKER:--export-dynamic-symbol=qel_strict_attach")
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${QEL_APP_TEXT_SCRIPT})
    endif()
  endforeach()
  if(TARGET test_app)
    add_dependencies(test_app qel-strict)
    target_compile_definitions(test_app PRIVATE QEL_STRICT_LIBRARY="$<TARGET_FILE:qel-strict>")
  endif()
  if(TARGET test_blocking)
    add_dependencies(test_blocking qel-gui-thread-probe)
    target_compile_definitions(test_blocking PRIVATE QEL_GUI_THREAD_PROBE="$<TARGET_FILE:qel-gui-thread-probe>")
  endif()
endfunction()

# A small application that makes one blocking call of each kind on its GUI
# thread (tests/blocking runs it): all of it counts as the application's code.
add_executable(qel-gui-thread-probe ${CMAKE_CURRENT_LIST_DIR}/probe/GuiThreadProbe.cpp $<TARGET_OBJECTS:qel_interpose>)
target_include_directories(qel-gui-thread-probe PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qel-gui-thread-probe PRIVATE qelengine PkgConfig::SQLITE3 Qt6::Widgets)
target_link_options(qel-gui-thread-probe PRIVATE "LINKER:--export-dynamic-symbol=qel_strict_attach")
set_target_properties(qel-gui-thread-probe PROPERTIES UNITY_BUILD OFF)
