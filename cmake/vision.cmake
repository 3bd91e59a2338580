# Local vision layer (src/platform/vision): tesseract, OpenCV and, when the
# set-up script has unpacked it, the TensorFlow Lite C library.
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
# OpenCV's three modules the code uses. Their -dev packages are what the set-up
# installs (libopencv-dev brings every module with VTK, GDAL and their trees);
# they carry no CMake package, so where OpenCV's own is missing the modules are
# found one by one.
find_package(OpenCV QUIET COMPONENTS core imgproc dnn)
if(NOT OpenCV_FOUND)
  find_path(QEL_OPENCV_INCLUDE opencv2/dnn.hpp PATH_SUFFIXES opencv4 REQUIRED)
  set(OpenCV_INCLUDE_DIRS ${QEL_OPENCV_INCLUDE})
  set(OpenCV_LIBS "")
  foreach(module core imgproc dnn)
    find_library(QEL_OPENCV_${module} opencv_${module} REQUIRED)
    list(APPEND OpenCV_LIBS ${QEL_OPENCV_${module}})
  endforeach()
endif()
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
