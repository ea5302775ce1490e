# The console's frame rate against a plain SDL2 loop (prints figures; built
# with everything, not run by ctest). Run under an X server:
#   testkit/with-xvfb.sh --screen 2560x1440x24 <build>/bench/console_bench
find_package(SDL2 REQUIRED)
add_executable(console_bench ${CMAKE_CURRENT_LIST_DIR}/console_bench.cpp)
target_link_libraries(console_bench PRIVATE nvl_internal SDL2::SDL2)
