# Run by cpack once everything is staged, before packaging
# (CPACK_PRE_BUILD_SCRIPTS). dpkg-shlibdeps, run in a component's staging
# directory, finds libnvl.so.1 in the library's staging directory beside it
# but no package that holds it; debian/shlibs.local tells it, with the line
# the library's package carries in its own shlibs file. Only components with
# programs get one: dpkg-shlibdeps runs (and the file is removed again) only
# where there are programs.
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  set(dir ${CPACK_TEMPORARY_DIRECTORY}/${component})
  if(IS_DIRECTORY ${dir}${CPACK_NVL_FULL_BINDIR})
    file(WRITE ${dir}/debian/shlibs.local "${CPACK_NVL_SHLIBS}\n")
  endif()
endforeach()
