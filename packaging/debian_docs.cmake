# Run by CPack once the files are staged, before the package is made:
# compresses the manual pages and adds the copyright file and the
# changelog, as Debian's tools expect them.
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/${CPACK_VEKO_DOCDIR})
set(man1 ${root}/${CPACK_VEKO_MANDIR}/man1)

# Compressed at the highest level and without a time stamp.
function(compress source target)
  execute_process(COMMAND gzip -9 -n -c ${source} OUTPUT_FILE ${target}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source} failed")
  endif()
  file(CHMOD ${target} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

compress(${man1}/veko.1 ${man1}/veko.1.gz)
file(REMOVE ${man1}/veko.1 ${man1}/veko286.1)
file(CREATE_LINK veko.1.gz ${man1}/veko286.1.gz SYMBOLIC)

file(COPY_FILE ${CPACK_VEKO_SOURCE_DIR}/LICENSE ${doc}/copyright)
compress(${CPACK_VEKO_SOURCE_DIR}/CHANGELOG ${doc}/changelog.gz)
