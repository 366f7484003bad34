# CPack's post-build step for every package, run on the package before it is copied to dist/:
# makes its bytes depend on nothing but the commit, then enters it in dist/SHA256SUMS.
#
# CPack dates every member by SOURCE_DATE_EPOCH and orders and owns the .deb's members itself;
# the staged tree fixes the permissions. What it leaves to the machine, the normalising fixes:
#   .tar.gz   members in the order the directory lists them, owned by whoever built: repacked
#             by GNU tar, sorted by name, owned by root
#   .zip      members in directory order: strip-nondeterminism sorts them and clears the rest
#   .deb      the ar members' modes follow the umask: strip-nondeterminism (whose ar normaliser
#             is off unless asked for) sets them to 644
set(epoch $ENV{SOURCE_DATE_EPOCH})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "failed: ${ARGN}")
  endif()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  if(name MATCHES "\\.tar\\.gz$")
    set(unpacked ${package}.unpacked)
    file(REMOVE_RECURSE ${unpacked})
    file(MAKE_DIRECTORY ${unpacked})
    run(${VARLINE_TAR} -xzf ${package} -C ${unpacked})
    file(GLOB top RELATIVE ${unpacked} ${unpacked}/*)
    run(${VARLINE_TAR} --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mtime=@${epoch}
        --mode=u+rwX,go+rX,go-w -C ${unpacked} -cf ${package}.tar ${top})
    execute_process(COMMAND ${VARLINE_GZIP} -9n -c ${package}.tar OUTPUT_FILE ${package} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip ${package}.tar failed")
    endif()
    file(REMOVE_RECURSE ${unpacked} ${package}.tar)
  elseif(name MATCHES "\\.zip$")
    run(${VARLINE_STRIP_NONDETERMINISM} --type zip --timestamp ${epoch} ${package})
  elseif(name MATCHES "\\.deb$")
    run(${VARLINE_STRIP_NONDETERMINISM} --type ar --normalizers +ar --timestamp ${epoch} ${package})
  endif()

  # One line per package, "HASH  NAME" as sha256sum -c reads it, in the workflow's order; a
  # package made again replaces its line.
  file(SHA256 ${package} hash)
  set(sums ${VARLINE_DIST}/SHA256SUMS)
  set(text "")
  if(EXISTS ${sums})
    file(STRINGS ${sums} lines)
    foreach(line IN LISTS lines)
      string(SUBSTRING "${line}" 66 -1 listed)
      if(NOT listed STREQUAL name)
        string(APPEND text "${line}\n")
      endif()
    endforeach()
  endif()
  file(WRITE ${sums} "${text}${hash}  ${name}\n")
endforeach()
