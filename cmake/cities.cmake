# The city list that scripts/setup.d/cities.sh writes; $QEL_CITY_LIST
# overrides this at run time. Set on the one file that reads it, so the
# engine's other objects keep their flags.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/console/CityList.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS QEL_CITY_LIST_FILE="${CMAKE_SOURCE_DIR}/third_party/cities/cities.tsv")
