# The repertoire's bundled category lists (read through RepertoireNaming).
target_sources(qelengine PRIVATE ${CMAKE_SOURCE_DIR}/resources/repertoire/repertoire.qrc)
