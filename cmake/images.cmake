# Image fixtures (JPEG with EXIF thumbnails, HEIC, DNG written with libtiff)
# shared by the image tests, the thumbnail benchmark and the image fuzzer's seeds. Those targets are
# made after this file runs, so the wiring waits for the end of configuring.
pkg_check_modules(LIBTIFF IMPORTED_TARGET libtiff-4)

function(qel_images_wire_fixtures)
  set(fixtures ${CMAKE_SOURCE_DIR}/tests/images/fixtures/ImageFixtures.cpp)
  foreach(target test_images bench_thumbnails fuzz_image)
    if(TARGET ${target} AND TARGET PkgConfig::LIBTIFF)
      if(NOT target STREQUAL "test_images")
        target_sources(${target} PRIVATE ${fixtures})
      endif()
      target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/images/fixtures)
      target_link_libraries(${target} PRIVATE PkgConfig::LIBTIFF)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qel_images_wire_fixtures)
