# Bundled drawings of the symbols in the icon table (src/ui/Icons.*).
target_sources(qelviews PRIVATE ${CMAKE_SOURCE_DIR}/resources/icons/icons.qrc)
