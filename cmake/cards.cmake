# Memory cards and storage (src/cards): libudev for block devices and their
# properties; UDisks2 is reached over Qt D-Bus (already linked).
pkg_check_modules(LIBUDEV REQUIRED IMPORTED_TARGET libudev)
target_link_libraries(qelengine PUBLIC PkgConfig::LIBUDEV)
