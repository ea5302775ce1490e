# Console tests: the SDL display engine on its own, the console operations
# through the public interface, and an end-to-end check of a real window.

# The engine's sources are compiled into its test (the library hides them).
# The probe test defines the SDL functions the engine calls, to see which
# thread calls them; it goes on to SDL's own (dlsym RTLD_NEXT).
set(NVL_DISPLAY_SOURCES ${PROJECT_SOURCE_DIR}/nvl/src/display.cpp ${PROJECT_SOURCE_DIR}/nvl/src/convert.cpp
  ${PROJECT_SOURCE_DIR}/nvl/src/trace.cpp ${PROJECT_SOURCE_DIR}/nvl/src/x11_placement.cpp)
set(NVL_DISPLAY_LIBS SDL2::SDL2 X11::X11 Threads::Threads)
add_executable(console_engine_test console_engine_test.cpp console_engine_probe_test.cpp ${NVL_DISPLAY_SOURCES})
target_include_directories(console_engine_test PRIVATE ${PROJECT_SOURCE_DIR}/nvl/src ${PROJECT_SOURCE_DIR}/nvl/include)
target_link_libraries(console_engine_test PRIVATE ${NVL_DISPLAY_LIBS} GTest::gtest_main ${CMAKE_DL_LIBS})
# SDL stays a dependency even if every SDL function the program names is a probe.
target_link_options(console_engine_test PRIVATE -Wl,--no-as-needed)
gtest_discover_tests(console_engine_test
  TEST_PREFIX console_engine.
  PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=offscreen" LABELS console
  DISCOVERY_TIMEOUT 60)

# The console operations through the public interface and the test hooks.
add_executable(console_api_test console_api_test.cpp)
target_link_libraries(console_api_test PRIVATE nvl_internal Threads::Threads GTest::gtest_main)
gtest_discover_tests(console_api_test
  TEST_PREFIX console_api.
  PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=offscreen" LABELS console
  DISCOVERY_TIMEOUT 60)

# End to end on a private Xvfb: a real window, screenshots with X tools.
add_executable(console_e2e_test console_e2e_test.cpp console_e2e_x11.cpp)
target_link_libraries(console_e2e_test PRIVATE nvl_internal X11::X11 GTest::gtest_main)
add_test(NAME console_e2e COMMAND ${NVL_WITH_XVFB} --screen 1280x1024x24 $<TARGET_FILE:console_e2e_test>)
set_tests_properties(console_e2e PROPERTIES LABELS "console;e2e" TIMEOUT 120)

# Unloading the library with a console open (loads it with dlopen).
add_executable(console_unload_test console_unload_test.cpp)
target_include_directories(console_unload_test PRIVATE ${PROJECT_SOURCE_DIR}/nvl/include)
target_compile_definitions(console_unload_test PRIVATE NVL_LIBRARY_PATH="$<TARGET_FILE:nvl>")
target_link_libraries(console_unload_test PRIVATE GTest::gtest_main ${CMAKE_DL_LIBS})
# Its operator new and delete count the library's blocks too.
set_target_properties(console_unload_test PROPERTIES ENABLE_EXPORTS ON)
add_dependencies(console_unload_test nvl)
gtest_discover_tests(console_unload_test
  TEST_PREFIX console_unload.
  PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=offscreen" LABELS console
  DISCOVERY_TIMEOUT 60)

# How often the display thread serves events under load, on a private Xvfb
# (prints its figures; the engine's sources compiled in, as above).
add_executable(console_latency_test console_latency_test.cpp ${NVL_DISPLAY_SOURCES})
target_include_directories(console_latency_test PRIVATE ${PROJECT_SOURCE_DIR}/nvl/src ${PROJECT_SOURCE_DIR}/nvl/include)
target_link_libraries(console_latency_test PRIVATE ${NVL_DISPLAY_LIBS} GTest::gtest_main)
add_test(NAME console_latency COMMAND ${NVL_WITH_XVFB} --screen 1920x1080x24 $<TARGET_FILE:console_latency_test>)
set_tests_properties(console_latency PROPERTIES LABELS "console;e2e" TIMEOUT 120)

# The X server going away under a console, with an exit handler that destroys
# it: the process ends (starts its own Xvfb, to kill it).
add_executable(console_exit_test console_exit_test.cpp)
target_link_libraries(console_exit_test PRIVATE nvl_internal GTest::gtest)
gtest_discover_tests(console_exit_test
  TEST_PREFIX console_exit.
  PROPERTIES LABELS "console;e2e" TIMEOUT 60
  DISCOVERY_TIMEOUT 60)

# The engine when memory runs out: operator new replaced in the program, the
# engine's sources compiled in.
add_executable(console_alloc_test console_alloc_test.cpp ${NVL_DISPLAY_SOURCES})
target_include_directories(console_alloc_test PRIVATE ${PROJECT_SOURCE_DIR}/nvl/src ${PROJECT_SOURCE_DIR}/nvl/include)
target_link_libraries(console_alloc_test PRIVATE ${NVL_DISPLAY_LIBS} GTest::gtest_main)
gtest_discover_tests(console_alloc_test
  TEST_PREFIX console_alloc.
  PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=offscreen" LABELS console
  DISCOVERY_TIMEOUT 60)

# Under a window manager (openbox): the same end-to-end checks, and what only
# a manager does: placement, its close command, focus changes with Alt+Tab.
add_test(NAME console_desktop_openbox_e2e
         COMMAND ${NVL_WITH_XVFB} --screen 1280x1024x24 --wm openbox $<TARGET_FILE:console_e2e_test>)
add_executable(console_desktop_wm_test console_desktop_wm_test.cpp)
target_link_libraries(console_desktop_wm_test PRIVATE nvl_internal GTest::gtest_main)
add_test(NAME console_desktop_openbox
         COMMAND ${NVL_WITH_XVFB} --screen 1600x1200x24 --wm openbox $<TARGET_FILE:console_desktop_wm_test>)
set_tests_properties(console_desktop_openbox_e2e console_desktop_openbox PROPERTIES
  LABELS "console;e2e;desktop" TIMEOUT 120)

# On Wayland (weston, on its x11 backend inside Xvfb).
add_executable(console_desktop_wayland_test console_desktop_wayland_test.cpp)
target_link_libraries(console_desktop_wayland_test PRIVATE nvl_internal GTest::gtest_main)
add_test(NAME console_desktop_weston COMMAND ${PROJECT_SOURCE_DIR}/nvl/tests/with-weston.sh --size 1024x768
         $<TARGET_FILE:console_desktop_wayland_test>)
# SDL unloads the Wayland client libraries, libdecor's plugin and the GL
# driver when it quits, before LeakSanitizer reports: their leaks show as
# "<unknown module>", which no suppression can name. Leaks are checked on X11.
set_tests_properties(console_desktop_weston PROPERTIES LABELS "console;e2e;desktop" TIMEOUT 120
  ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::detect_leaks=0")
