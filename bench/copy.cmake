# SurfaceCopy's cost per frame (conversion, scaling) under the offscreen driver.
find_package(benchmark REQUIRED)
add_executable(copy_bench copy_bench.cpp)
target_link_libraries(copy_bench PRIVATE nvl_internal benchmark::benchmark)
