# Colour bar benchmarks: frame computation against the per-pixel formula and
# a memory fill, and the whole frame loop on the real library under Xvfb.
# Built with everything, run by hand (they print figures):
#   build/<dir>/bench/colorbars_frame
#   testkit/with-xvfb.sh --screen 3840x2160x24 build/<dir>/bench/colorbars_present
if(NOT TARGET tester_pixels)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tester/pixels ${CMAKE_BINARY_DIR}/tester/pixels)
endif()

add_executable(colorbars_frame ${CMAKE_CURRENT_LIST_DIR}/colorbars_frame.cpp)
target_link_libraries(colorbars_frame PRIVATE tester_pixels)
target_compile_options(colorbars_frame PRIVATE -ffp-contract=off)

add_executable(colorbars_present ${CMAKE_CURRENT_LIST_DIR}/colorbars_present.cpp)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core)
target_link_libraries(colorbars_present PRIVATE tester_pixels nvl_internal Qt6::Core)

# What an idle console costs (bench/renderer_cost.sh measures it beside the
# colour bars, on X11 and on Wayland).
add_executable(console_idle ${CMAKE_CURRENT_LIST_DIR}/console_idle.cpp)
target_link_libraries(console_idle PRIVATE nvl)

# The split frame with a loop's gap between frames: what waking the row
# workers costs (run by hand: build/<dir>/bench/colorbars_split [WxH]).
add_executable(colorbars_split ${CMAKE_CURRENT_LIST_DIR}/colorbars_split.cpp)
target_link_libraries(colorbars_split PRIVATE tester_pixels)
