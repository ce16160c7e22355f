# The core's sources (everything but the front ends), for each build of it:
# the library here and the fuzz targets' own project.
file(GLOB QVM_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/machine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpu/*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mem/*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jit/*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices/*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loader/*.cpp)
