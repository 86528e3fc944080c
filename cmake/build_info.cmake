# BUILD_COMMIT and BUILD_TIME are refreshed on every build, not only at configure time.
add_custom_target(qel_build_info_gen
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR} -DOUT=${CMAKE_BINARY_DIR}/generated/build_info.h
          -P ${CMAKE_SOURCE_DIR}/cmake/write_build_info.cmake
  BYPRODUCTS ${CMAKE_BINARY_DIR}/generated/build_info.h
  VERBATIM)
add_library(qel_build_info INTERFACE)
target_include_directories(qel_build_info INTERFACE ${CMAKE_BINARY_DIR}/generated)
add_dependencies(qel_build_info qel_build_info_gen)
