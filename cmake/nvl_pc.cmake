# Writes nvl.pc for the prefix the tree is being installed into (run by the
# install rules just before they install the file): cmake --install --prefix
# DIR gets a file naming DIR, a package (installed with DESTDIR) one naming
# /usr, which pkg-config's system directories then leave out of the flags
# and PKG_CONFIG_SYSROOT_DIR maps into a sysroot.
#   cmake -DPREFIX=... -DLIBDIR=... -DINCLUDEDIR=... -DVERSION=... -DIN=... -DOUT=... -P nvl_pc.cmake
set(NVL_PC_PREFIX ${PREFIX})
set(PROJECT_VERSION ${VERSION})
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${${dir}}")
    set(NVL_PC_${dir} "${${dir}}")
  else()
    set(NVL_PC_${dir} "\${prefix}/${${dir}}")
  endif()
endforeach()
configure_file(${IN} ${OUT} @ONLY)
