# Memory over 100 000 create/lock/fill/unlock/destroy cycles (prints figures;
# built with everything, not run by ctest):  <build>/bench/resources_bench
add_executable(resources_bench ${CMAKE_CURRENT_LIST_DIR}/resources_bench.cpp)
target_link_libraries(resources_bench PRIVATE nvl_internal)
