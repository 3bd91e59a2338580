# Channel icons: the Unicode Emoji property comes from ICU.
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(qelengine PUBLIC PkgConfig::ICU_UC)
