# Console tests: the SDL display engine on its own, the console operations
# through the public interface, and an end-to-end check of a real window.

# The engine is internal to the library, so its test links the library's
# objects. The probe test defines the SDL functions the engine calls, to see
# which thread calls them; it goes on to SDL's own (dlsym RTLD_NEXT).
add_executable(console_engine_test console_engine_test.cpp console_engine_probe_test.cpp)
target_link_libraries(console_engine_test PRIVATE nvl_objects GTest::gtest_main ${CMAKE_DL_LIBS})
# SDL stays a dependency even if every SDL function the program names is a probe.
target_link_options(console_engine_test PRIVATE -Wl,--no-as-needed)
nvl_add_test(console_engine GTEST console_engine_test LABELS console)

# The console operations through the public interface and the test hooks.
add_executable(console_api_test console_api_test.cpp)
target_link_libraries(console_api_test PRIVATE nvl_internal Threads::Threads GTest::gtest_main)
nvl_add_test(console_api GTEST console_api_test LABELS console)

# Paced updates ("frame rate N", "vsync") through the public interface.
add_executable(console_pacing_test console_pacing_test.cpp)
target_link_libraries(console_pacing_test PRIVATE nvl_internal GTest::gtest_main)
nvl_add_test(console_pacing GTEST console_pacing_test LABELS console)

# End to end on a private Xvfb: a real window, screenshots with X tools.
add_executable(console_e2e_test console_e2e_test.cpp console_e2e_x11.cpp)
target_link_libraries(console_e2e_test PRIVATE nvl_internal X11::X11 GTest::gtest_main)
nvl_add_test(console_e2e COMMAND $<TARGET_FILE:console_e2e_test> XVFB SCREEN 1280x1024x24
  LABELS console e2e TIMEOUT 120)

# Unloading the library with a console open (loads the tests' build of it,
# which has the test hooks, with dlopen).
add_executable(console_unload_test console_unload_test.cpp)
target_include_directories(console_unload_test PRIVATE ${PROJECT_SOURCE_DIR}/nvl/include
  ${PROJECT_SOURCE_DIR}/testkit)  # proc_status.hpp
target_compile_definitions(console_unload_test PRIVATE NVL_LIBRARY_PATH="$<TARGET_FILE:nvl_internal>")
target_link_libraries(console_unload_test PRIVATE GTest::gtest_main ${CMAKE_DL_LIBS})
# Its operator new and delete count the library's blocks too.
set_target_properties(console_unload_test PROPERTIES ENABLE_EXPORTS ON)
add_dependencies(console_unload_test nvl_internal)
nvl_add_test(console_unload GTEST console_unload_test LABELS console)
# The same on real displays, in a D-Bus session as on a desktop (SDL loads and
# unloads libraries of its own there). Leaks are checked offscreen (above):
# with a session bus SDL 2.26 keeps one block of 64 bytes per load in storage
# of its own that SDL_Quit does not free, which shows as "<unknown module>"
# once SDL is unloaded (no suppression can name it; with SDL kept loaded
# LeakSanitizer finds nothing). On Wayland: see console_desktop_weston below.
nvl_add_test(console_unload_x11 COMMAND $<TARGET_FILE:console_unload_test> XVFB DBUS ASAN detect_leaks=0
  LABELS console e2e TIMEOUT 180)
nvl_add_test(console_unload_weston COMMAND $<TARGET_FILE:console_unload_test>
  --gtest_filter=ConsoleUnload.DlcloseReturnsPromptlyAfterAnyUseFromAnyThread
  WESTON DBUS ASAN detect_leaks=0 LABELS console e2e desktop TIMEOUT 300)
nvl_add_test(console_unload_mutter COMMAND $<TARGET_FILE:console_unload_test>
  --gtest_filter=ConsoleUnload.DlcloseReturnsPromptlyAfterAnyUseFromAnyThread
  MUTTER ASAN detect_leaks=0 LABELS console e2e desktop TIMEOUT 300)

# How often the display thread serves events under load, on a private Xvfb
# (prints its figures; links the library's objects, as above).
add_executable(console_latency_test console_latency_test.cpp)
target_link_libraries(console_latency_test PRIVATE nvl_objects GTest::gtest_main)
nvl_add_test(console_latency COMMAND $<TARGET_FILE:console_latency_test> XVFB SCREEN 1920x1080x24
  LABELS console e2e TIMEOUT 120)

# The X server going away under a console, with an exit handler that destroys
# it: the process ends (starts its own Xvfb, to kill it).
add_executable(console_exit_test console_exit_test.cpp)
target_link_libraries(console_exit_test PRIVATE nvl_internal GTest::gtest)
nvl_add_test(console_exit GTEST console_exit_test LABELS console e2e TIMEOUT 60)

# X errors on the library's connection and on the program's (Xvfb).
add_executable(console_xerror_test console_xerror_test.cpp)
target_link_libraries(console_xerror_test PRIVATE nvl_objects X11::X11 GTest::gtest_main)
nvl_add_test(console_xerror COMMAND $<TARGET_FILE:console_xerror_test> XVFB LABELS console e2e TIMEOUT 60)

# The engine when memory runs out: operator new replaced in the program, which
# links the library's objects.
add_executable(console_alloc_test console_alloc_test.cpp)
target_link_libraries(console_alloc_test PRIVATE nvl_objects GTest::gtest_main)
nvl_add_test(console_alloc GTEST console_alloc_test LABELS console)

# Under a window manager (openbox): the same end-to-end checks, and what only
# a manager does: placement, its close command, focus changes with Alt+Tab.
nvl_add_test(console_desktop_openbox_e2e COMMAND $<TARGET_FILE:console_e2e_test>
  XVFB SCREEN 1280x1024x24 WM openbox LABELS console e2e desktop TIMEOUT 120)
add_executable(console_desktop_wm_test console_desktop_wm_test.cpp)
target_link_libraries(console_desktop_wm_test PRIVATE nvl_internal GTest::gtest_main)
nvl_add_test(console_desktop_openbox COMMAND $<TARGET_FILE:console_desktop_wm_test>
  XVFB SCREEN 1600x1200x24 WM openbox LABELS console e2e desktop TIMEOUT 120)

# On Wayland (weston, on its x11 backend inside Xvfb). SDL unloads the Wayland
# client libraries, libdecor's plugin and the GL driver when it quits, before
# LeakSanitizer reports: their leaks show as "<unknown module>", which no
# suppression can name. Leaks are checked on X11.
add_executable(console_desktop_wayland_test console_desktop_wayland_test.cpp)
target_link_libraries(console_desktop_wayland_test PRIVATE nvl_internal GTest::gtest_main)
nvl_add_test(console_desktop_weston COMMAND $<TARGET_FILE:console_desktop_wayland_test>
  WESTON SIZE 1024x768 ASAN detect_leaks=0 LABELS console e2e desktop TIMEOUT 120)

# The library through a process's life: fork with a console open, no display,
# an address-space limit (scenarios in child processes of their own), and
# open/close cycles, on X11 in a D-Bus session, on weston and on mutter (fork
# and the cycles).
add_executable(console_process_test console_process_test.cpp)
target_link_libraries(console_process_test PRIVATE nvl_internal Threads::Threads GTest::gtest)
target_include_directories(console_process_test PRIVATE ${PROJECT_SOURCE_DIR}/testkit)  # proc_status.hpp
nvl_add_test(console_process GTEST console_process_test LABELS console)
# Leaks are checked offscreen (the GTEST cases above): a forked child keeps
# what the parent's other threads held pinned at the fork, and those threads
# are not in the child, so LeakSanitizer's findings in a child mean nothing.
nvl_add_test(console_process_x11 COMMAND $<TARGET_FILE:console_process_test> XVFB DBUS ASAN detect_leaks=0
  LABELS console e2e TIMEOUT 600)
nvl_add_test(console_process_weston COMMAND $<TARGET_FILE:console_process_test> --gtest_filter=Reopen.*:Fork.*
  WESTON ASAN detect_leaks=0 LABELS console e2e desktop TIMEOUT 300)
nvl_add_test(console_process_mutter COMMAND $<TARGET_FILE:console_process_test> --gtest_filter=Reopen.*:Fork.*
  MUTTER ASAN detect_leaks=0 LABELS console e2e desktop TIMEOUT 300)
