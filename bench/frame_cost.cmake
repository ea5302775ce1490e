# CPU per frame shown by a libnvl program against a raw SDL2 window-surface
# loop, uncapped, capped at 60 frames/s and idle (prints figures; built with
# everything, not run by ctest). Run under an X server:
#   testkit/with-xvfb.sh --screen 2560x1440x24 <build>/bench/frame_cost [seconds] [rounds]
find_package(SDL2 REQUIRED)
find_package(X11 REQUIRED)
add_executable(frame_cost ${CMAKE_CURRENT_LIST_DIR}/frame_cost.cpp)
target_link_libraries(frame_cost PRIVATE nvl_internal SDL2::SDL2 X11::X11)
# Optimised as an application's release build would be: at -O2 GCC leaves
# the gradient loop unvectorised, and the drawing alone would hide what the
# frame path costs on either side.
target_compile_options(frame_cost PRIVATE -O3)
