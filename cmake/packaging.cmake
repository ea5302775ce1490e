# Debian packages, made by CPack from the install rules, one package per
# install component:
#   nvl     -> libnvl1        the shared library
#   nvl-dev -> libnvl-dev     nvl.h, the libnvl.so link, nvl.pc, the CMake package
#   tester  -> nuvela-tester  every program installed from tester/ (its default
#                             component), the desktop entry, icons, AppStream
#                             metainfo and manual page
# Packages come from a tree configured with -DCMAKE_INSTALL_PREFIX=/usr, so that
# GNUInstallDirs puts the library in the multiarch directory: scripts/package
# does that and writes them to build/packages/.

set(NVL_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(NVL_PACKAGING_BINARY_DIR ${PROJECT_BINARY_DIR}/packaging)
# The tester's AppStream component, and the project's web home (the AppStream
# screenshot is published there). The desktop entry is named after the
# program, as the window names itself to the desktop: WM_CLASS on X11, the
# app_id on Wayland.
set(NVL_APP_ID org.nuvela.tester)
set(NVL_HOMEPAGE https://nuvela.org)
set(NVL_MAINTAINER "The Nuvela developers <developers@nuvela.org>")

# The Debian changelog's latest entry decides the package revision and the
# release date, as dpkg-parsechangelog would read them.
file(STRINGS ${NVL_PACKAGING_DIR}/changelog nvl_changelog_head LIMIT_COUNT 1)
if(NOT nvl_changelog_head MATCHES "^nuvela \\(([^)-]+)-([^)]+)\\)")
  message(FATAL_ERROR "packaging/changelog: the first line is not \"nuvela (VERSION-REVISION) ...\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: the latest entry is for ${CMAKE_MATCH_1}, the project is "
                      "${PROJECT_VERSION}; add an entry for the new version")
endif()
set(NVL_DEBIAN_REVISION ${CMAKE_MATCH_2})
file(STRINGS ${NVL_PACKAGING_DIR}/changelog nvl_changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT nvl_changelog_trailer MATCHES ", ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog: the latest entry's trailer has no RFC 5322 date")
endif()
set(nvl_year ${CMAKE_MATCH_3})
set(nvl_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND nvl_months ${CMAKE_MATCH_2} nvl_month)
math(EXPR nvl_month "${nvl_month} + 1")
set(nvl_day ${CMAKE_MATCH_1})
foreach(part nvl_month nvl_day)
  string(REGEX REPLACE "^(.)$" "0\\1" ${part} ${${part}})
endforeach()
set(NVL_RELEASE_DATE ${nvl_year}-${nvl_month}-${nvl_day})

# Debian wants documentation compressed with gzip -9, without a timestamp.
find_program(NVL_GZIP gzip REQUIRED)
function(nvl_gzip_file source output)
  string(REGEX REPLACE "\\.gz$" "" plain ${output})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
    COMMAND ${NVL_GZIP} -9nf ${plain}
    DEPENDS ${source} VERBATIM)
endfunction()

set(nvl_packaging_outputs ${NVL_PACKAGING_BINARY_DIR}/changelog.Debian.gz)
nvl_gzip_file(${NVL_PACKAGING_DIR}/changelog ${NVL_PACKAGING_BINARY_DIR}/changelog.Debian.gz)

# The library's package is named after its soname (libnvl.so.1: libnvl1).
get_target_property(nvl_name nvl OUTPUT_NAME)
if(NOT nvl_name)
  set(nvl_name nvl)
endif()
get_target_property(nvl_soversion nvl SOVERSION)
set(NVL_LIB_PACKAGE lib${nvl_name}${nvl_soversion})
set(NVL_PACKAGES nvl ${NVL_LIB_PACKAGE} nvl-dev lib${nvl_name}-dev)
if(TARGET nuvela-tester)
  list(APPEND NVL_PACKAGES tester nuvela-tester)
endif()
# Every package carries the copyright file and the changelog under its own name.
set(CPACK_COMPONENTS_ALL "")
while(NVL_PACKAGES)
  list(POP_FRONT NVL_PACKAGES component package)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  install(FILES ${NVL_PACKAGING_DIR}/copyright ${NVL_PACKAGING_BINARY_DIR}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endwhile()

if(TARGET nuvela-tester)
  # Desktop entry, AppStream metainfo, icons (the SVG and PNGs drawn from it)
  # and the manual page.
  configure_file(${NVL_PACKAGING_DIR}/metainfo.xml.in ${NVL_PACKAGING_BINARY_DIR}/${NVL_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${NVL_PACKAGING_DIR}/nuvela-tester.desktop
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT tester)
  install(FILES ${NVL_PACKAGING_BINARY_DIR}/${NVL_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo COMPONENT tester)

  set(icon_svg ${NVL_PACKAGING_DIR}/nuvela-tester.svg)
  set(icon_dir ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor)
  install(FILES ${icon_svg} DESTINATION ${icon_dir}/scalable/apps COMPONENT tester)
  find_program(NVL_RSVG_CONVERT rsvg-convert)
  if(NOT NVL_RSVG_CONVERT)
    message(FATAL_ERROR "rsvg-convert (Debian package librsvg2-bin, scripts/deps installs it) draws the tester's icons")
  endif()
  foreach(size 16 22 24 32 48 64 128 256)
    set(png ${NVL_PACKAGING_BINARY_DIR}/icons/${size}x${size}/nuvela-tester.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${NVL_PACKAGING_BINARY_DIR}/icons/${size}x${size}
      COMMAND ${NVL_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${icon_svg}
      DEPENDS ${icon_svg} VERBATIM)
    list(APPEND nvl_packaging_outputs ${png})
    install(FILES ${png} DESTINATION ${icon_dir}/${size}x${size}/apps COMPONENT tester)
  endforeach()

  # A manual page for each program: packaging/<program>.1.in.
  file(GLOB nvl_manpages CONFIGURE_DEPENDS ${NVL_PACKAGING_DIR}/*.1.in)
  foreach(page IN LISTS nvl_manpages)
    get_filename_component(name ${page} NAME_WLE)
    configure_file(${page} ${NVL_PACKAGING_BINARY_DIR}/man/${name} @ONLY)
    nvl_gzip_file(${NVL_PACKAGING_BINARY_DIR}/man/${name} ${NVL_PACKAGING_BINARY_DIR}/${name}.gz)
    list(APPEND nvl_packaging_outputs ${NVL_PACKAGING_BINARY_DIR}/${name}.gz)
    install(FILES ${NVL_PACKAGING_BINARY_DIR}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tester)
  endforeach()
endif()
add_custom_target(nvl_packaging_data ALL DEPENDS ${nvl_packaging_outputs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nuvela)
set(CPACK_PACKAGE_VENDOR "The Nuvela developers")
set(CPACK_PACKAGE_CONTACT ${NVL_MAINTAINER})
set(CPACK_PACKAGE_HOMEPAGE_URL ${NVL_HOMEPAGE})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Install with DESTDIR, the prefix staying /usr, so that what the install
# rules write from the prefix (nvl.pc) names /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${NVL_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps works out what the programs and the library link against;
# the library's own shlibs file tells it which package holds libnvl.so.1.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# dpkg-shlibdeps runs in each component's staging directory; the library's
# is beside it, and packaging_shlibs.cmake says which package it goes in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../nvl${CMAKE_INSTALL_FULL_LIBDIR})
set(CPACK_NVL_SHLIBS
  "lib${nvl_name} ${nvl_soversion} ${NVL_LIB_PACKAGE} (>= ${PROJECT_VERSION}-${NVL_DEBIAN_REVISION})")
set(CPACK_NVL_FULL_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/packaging_shlibs.cmake)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_NVL_PACKAGE_SECTION libs)
# ldconfig runs through dpkg's trigger. postinst and postrm are named without
# being there, which keeps CPack from adding scripts that call ldconfig.
set(CPACK_DEBIAN_NVL_PACKAGE_CONTROL_EXTRA
  ${NVL_PACKAGING_DIR}/nvl/triggers ${NVL_PACKAGING_DIR}/nvl/postinst ${NVL_PACKAGING_DIR}/nvl/postrm)
set(CPACK_DEBIAN_NVL_DESCRIPTION "Nuvela pixel-console library
libnvl draws pixels in a console: a window, fullscreen or not, that shows
the frames a program hands it. A program describes pixel formats, lists the
display's modes, and locks, fills and copies off-screen surfaces to the
console. Every operation has a C interface, checks every handle it is given
and reports misuse through an error procedure the program installs.
.
This package holds the shared library.")

set(CPACK_DEBIAN_NVL-DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_NVL-DEV_DEPENDS nvl)
set(CPACK_DEBIAN_NVL-DEV_DESCRIPTION "Nuvela pixel-console library - development files
libnvl draws pixels in a console: a window, fullscreen or not, that shows
the frames a program hands it, from off-screen surfaces a program locks,
fills and copies; every misuse is reported through an error procedure.
.
This package holds the C header nvl.h, the libnvl.so link, the pkg-config
file nvl.pc and the CMake package (find_package(nvl), target nvl::nvl).")

set(CPACK_DEBIAN_TESTER_PACKAGE_SECTION devel)
# The form's designed font (Wine's MS Sans Serif), or the fallback it uses.
set(CPACK_DEBIAN_TESTER_PACKAGE_DEPENDS "fonts-wine | fonts-liberation")
set(CPACK_DEBIAN_TESTER_DESCRIPTION "interactive tester for the Nuvela pixel-console library
Nuvela Tester is one window whose buttons each make one call into libnvl,
so that a library developer can drive the library by hand, in any order,
and watch how it behaves and how it reports misuse. It also lists the
display's modes and runs an animated colour-bar demonstration steered by
six trackbars.")

# Packages hold what is installed under /usr; refuse other trees rather than
# make packages with the library outside the multiarch directory or built
# with sanitizers.
set(CPACK_NVL_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_NVL_SANITIZE ${NVL_SANITIZE})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/packaging_check.cmake)
include(CPack)

# The packages' test: made from this tree, checked, unpacked, used. Only a
# normal build runs it: packages are never made from a sanitizer build, and
# making them from this tree needs it configured for /usr (scripts/test's
# normal build is).
if(TARGET nuvela-tester AND NOT NVL_SANITIZE AND BUILD_TESTING)
  nvl_add_test(packaging_debian
    COMMAND ${NVL_PACKAGING_DIR}/package_test.sh ${PROJECT_BINARY_DIR} ${NVL_PACKAGING_BINARY_DIR}/test
            ${PROJECT_VERSION}-${NVL_DEBIAN_REVISION} ${PROJECT_SOURCE_DIR}/nvl/tests/install/consumer.c ${NVL_WITH_XVFB}
    LABELS packaging TIMEOUT 300)
endif()
