# Local vision layer (src/platform/vision): tesseract, OpenCV and, when the
# set-up script has unpacked it, the TensorFlow Lite C library.
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
find_package(OpenCV REQUIRED COMPONENTS core imgproc dnn)
target_include_directories(qelplatform PUBLIC ${OpenCV_INCLUDE_DIRS})
target_link_libraries(qelplatform PUBLIC PkgConfig::TESSERACT ${OpenCV_LIBS})

# Models live where scripts/setup.d/vision.sh puts them; $QEL_VISION_MODELS
# overrides this at run time.
target_compile_definitions(qelplatform PRIVATE QEL_VISION_MODEL_DIR="${CMAKE_SOURCE_DIR}/models/vision")

set(QEL_TFLITE_DIR "${CMAKE_SOURCE_DIR}/third_party/tflite" CACHE PATH "TensorFlow Lite C library (include/ and lib/)")
find_path(QEL_TFLITE_INCLUDE tensorflow/lite/c/c_api.h PATHS ${QEL_TFLITE_DIR}/include NO_DEFAULT_PATH NO_CACHE)
find_library(QEL_TFLITE_LIBRARY tensorflowlite_c PATHS ${QEL_TFLITE_DIR}/lib NO_DEFAULT_PATH NO_CACHE)
if(QEL_TFLITE_INCLUDE AND QEL_TFLITE_LIBRARY)
  message(STATUS "vision: TensorFlow Lite C library ${QEL_TFLITE_LIBRARY}")
  add_library(qel_tflite SHARED IMPORTED)
  set_target_properties(qel_tflite PROPERTIES
    IMPORTED_LOCATION ${QEL_TFLITE_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${QEL_TFLITE_INCLUDE})
  target_link_libraries(qelplatform PUBLIC qel_tflite)
else()
  # Face landmarks need it; without it they compile out and report nothing.
  message(STATUS "vision: TensorFlow Lite not found under ${QEL_TFLITE_DIR} (run scripts/setup.sh); face landmarks off")
  target_compile_definitions(qelplatform PUBLIC QEL_VISION_NO_TFLITE)
endif()
