# Account: tokens in the desktop keyring (QtKeychain over the Secret Service)
# and QR codes through libqrencode.
find_package(Qt6Keychain REQUIRED)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
target_link_libraries(qelengine PUBLIC qt6keychain PkgConfig::QRENCODE)
