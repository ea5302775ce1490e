# nvl_add_test(): every CTest case of the project, with the settings they
# share in one place.
#
#   nvl_add_test(<name> COMMAND <command> [<arg>...] [options])
#       one case
#   nvl_add_test(<prefix> GTEST <target> [options])
#       one case per GoogleTest case, named <prefix>.<Suite>.<Case>
#
# Options:
#   LABELS <label>...          for ctest -L / -LE
#   TIMEOUT <seconds>          per case (otherwise ctest's --timeout)
#   ENVIRONMENT <VAR=value>... more environment
#   XVFB                       runs the command on a private X server
#                              (testkit/with-xvfb.sh) instead of SDL's and
#                              Qt's offscreen platforms
#   SCREEN <W>x<H>x<depth>     the X server's screen (XVFB)
#   WM <manager>               a window manager on the X server (XVFB), e.g.
#                              openbox
#   WESTON                     runs the command under weston (Wayland, on a
#                              private X server; testkit/with-weston.sh)
#   MUTTER                     runs the command under mutter (Wayland, nested
#                              on a private X server, with a D-Bus session;
#                              testkit/with-mutter.sh)
#   SIZE <W>x<H>               the compositor's output (WESTON, MUTTER)
#   DBUS                       the command runs in a private D-Bus session, as
#                              on a desktop (XVFB, WESTON)
#   QT_ON_X                    Qt runs on the X server: libxkbcommon-x11, which
#                              Qt's xcb platform loads, hands strndup a buffer
#                              without a terminator, so ASan's strict string
#                              checks are off for these cases
#   ASAN <option>...           more AddressSanitizer options (name=value), for
#                              the sanitizer build
#
# Every case gets the leak sanitizer's suppressions (they only matter in the
# sanitizer build).
include(GoogleTest)

set(NVL_WITH_XVFB ${CMAKE_CURRENT_LIST_DIR}/../testkit/with-xvfb.sh)
set(NVL_WITH_WESTON ${CMAKE_CURRENT_LIST_DIR}/../testkit/with-weston.sh)
set(NVL_WITH_MUTTER ${CMAKE_CURRENT_LIST_DIR}/../testkit/with-mutter.sh)
set(NVL_LSAN_SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/lsan.supp)

function(nvl_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "XVFB;WESTON;MUTTER;QT_ON_X;DBUS" "GTEST;TIMEOUT;SCREEN;WM;SIZE" "COMMAND;LABELS;ENVIRONMENT;ASAN")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "nvl_add_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(DEFINED arg_GTEST AND arg_COMMAND)
    message(FATAL_ERROR "nvl_add_test(${name}): COMMAND or GTEST, not both")
  endif()

  set(env "LSAN_OPTIONS=suppressions=${NVL_LSAN_SUPPRESSIONS}:print_suppressions=0" ${arg_ENVIRONMENT})
  if(NOT arg_XVFB AND NOT arg_WESTON AND NOT arg_MUTTER)
    list(PREPEND env SDL_VIDEODRIVER=offscreen QT_QPA_PLATFORM=offscreen)
  endif()
  # Property values may be lists: each is given as one bracket argument.
  set(properties "ENVIRONMENT [==[${env}]==]")
  if(arg_LABELS)
    string(APPEND properties " LABELS [==[${arg_LABELS}]==]")
  endif()
  if(arg_TIMEOUT)
    string(APPEND properties " TIMEOUT ${arg_TIMEOUT}")
  endif()
  set(asan ${arg_ASAN})
  if(arg_QT_ON_X)
    list(APPEND asan strict_string_checks=0)
  endif()
  if(asan)
    # Appended, after a separator, to whatever ASAN_OPTIONS the caller set.
    list(JOIN asan ":" asan)
    string(APPEND properties " ENVIRONMENT_MODIFICATION [==[ASAN_OPTIONS=string_append:::${asan}]==]")
  endif()

  if(DEFINED arg_GTEST)
    if(arg_XVFB OR arg_WESTON OR arg_MUTTER)
      message(FATAL_ERROR "nvl_add_test(${name}): XVFB, WESTON and MUTTER run a COMMAND")
    endif()
    # gtest_discover_tests() flattens list-valued properties, so they are set
    # by a file that ctest reads after the discovered cases.
    set(list_var nvl_tests_${arg_GTEST})
    gtest_discover_tests(${arg_GTEST} TEST_PREFIX ${name}. TEST_LIST ${list_var} DISCOVERY_TIMEOUT 60)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${arg_GTEST}_properties.cmake)
    file(WRITE ${file} "if(${list_var})\n  set_tests_properties(\${${list_var}} PROPERTIES ${properties})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
    return()
  endif()

  if((arg_SCREEN OR arg_WM) AND NOT arg_XVFB)
    message(FATAL_ERROR "nvl_add_test(${name}): SCREEN and WM go with XVFB")
  endif()
  if(arg_SIZE AND NOT arg_WESTON AND NOT arg_MUTTER)
    message(FATAL_ERROR "nvl_add_test(${name}): SIZE goes with WESTON or MUTTER")
  endif()
  if(arg_DBUS AND NOT arg_XVFB AND NOT arg_WESTON)
    message(FATAL_ERROR "nvl_add_test(${name}): DBUS goes with XVFB or WESTON")
  endif()
  set(command)
  if(arg_XVFB)
    set(command ${NVL_WITH_XVFB})
    if(arg_SCREEN)
      list(APPEND command --screen ${arg_SCREEN})
    endif()
    if(arg_WM)
      list(APPEND command --wm ${arg_WM})
    endif()
  elseif(arg_WESTON)
    set(command ${NVL_WITH_WESTON})
    if(arg_SIZE)
      list(APPEND command --size ${arg_SIZE})
    endif()
  elseif(arg_MUTTER)
    set(command ${NVL_WITH_MUTTER})
    if(arg_SIZE)
      list(APPEND command --size ${arg_SIZE})
    endif()
  endif()
  if(arg_DBUS)
    list(APPEND command --dbus)
  endif()
  # Each argument bracket-quoted, so that empty ones stay.
  set(quoted)
  foreach(word IN LISTS command arg_COMMAND)
    string(APPEND quoted " [==[${word}]==]")
  endforeach()
  cmake_language(EVAL CODE "add_test(NAME [==[${name}]==] COMMAND ${quoted})")
  cmake_language(EVAL CODE "set_tests_properties([==[${name}]==] PROPERTIES ${properties})")
endfunction()
