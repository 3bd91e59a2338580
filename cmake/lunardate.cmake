# The console's lunar date: ICU's Chinese calendar and date formats.
pkg_check_modules(ICU_I18N REQUIRED IMPORTED_TARGET icu-i18n)
target_link_libraries(qelengine PUBLIC PkgConfig::ICU_I18N)
