# SurfaceCopy's cost per frame (conversion, scaling) under the offscreen driver.
find_package(benchmark REQUIRED)
add_executable(copy_bench copy_bench.cpp)
target_link_libraries(copy_bench PRIVATE nvl_internal benchmark::benchmark)

# Row and frame copies: glibc's memcpy against the library's copyBytes
# (white-box: linked with the library's objects).
add_executable(copy_rows copy_rows.cpp)
target_link_libraries(copy_rows PRIVATE nvl_objects)
