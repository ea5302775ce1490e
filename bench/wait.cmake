# How long queries wait while another thread copies or updates (prints
# figures; built with everything, not run by ctest):
#   SDL_VIDEODRIVER=offscreen <build>/bench/wait_bench [seconds] [side...]
add_executable(wait_bench ${CMAKE_CURRENT_LIST_DIR}/wait_bench.cpp)
target_link_libraries(wait_bench PRIVATE nvl_internal Threads::Threads)
