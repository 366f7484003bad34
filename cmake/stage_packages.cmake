# Stages the files of every release package under STAGE, from the platform builds in build/:
#   cmake -DSOURCE=<project> -DSTAGE=<dir> -P stage_packages.cmake
#   deb-amd64, deb-arm64   usr/bin/varline and varline-polyglot, usr/share/man/man1/varline.1.gz
#                          and varline-polyglot.1.gz,
#                          usr/share/varline/varline.html, usr/share/doc/varline/copyright and
#                          changelog.gz, usr/share/lintian/overrides/varline; beside the tree,
#                          deb-*.depends.cmake names the libc6 it needs
#   linux-x86_64, -arm64   bin/varline and varline-polyglot, share/man/man1/varline.1 and
#                          varline-polyglot.1, README.md, LICENSE,
#                          CHANGELOG.md, varline.html, example.abk (the README's worked example),
#                          doc/varline-explorer.png (the README's picture of the page)
#   windows-x86_64         varline.exe, varline-polyglot.exe, README.txt, LICENSE.txt, CHANGELOG.txt (CR LF),
#                          varline.html, example.abk, doc/varline-explorer.png
set(build ${SOURCE}/build)
# The book of the README's worked example, which ships beside the README, and its picture of the
# page, which ships where the README's link finds it.
set(example_book ${SOURCE}/tests/golden/example.abk)
set(readme_picture ${SOURCE}/doc/varline-explorer.png)
file(REMOVE_RECURSE ${STAGE})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "failed: ${ARGN}")
  endif()
endfunction()

find_program(GZIP gzip REQUIRED)
# Debian's way: best compression, and no name or time stamp inside.
function(gzip_into from to)
  get_filename_component(dir ${to} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${GZIP} -9nc ${from} OUTPUT_FILE ${to} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${from} failed")
  endif()
endfunction()

find_program(READELF readelf REQUIRED)
# The oldest C library that has every symbol version the binary asks for, as dpkg-shlibdeps
# would find it; readelf reads the binaries of every processor alike.
function(libc_dependency binary into)
  execute_process(COMMAND ${READELF} -V -W ${binary} OUTPUT_VARIABLE versions RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "readelf ${binary} failed")
  endif()
  string(REGEX MATCHALL "GLIBC_[0-9]+(\\.[0-9]+)*" needed "${versions}")
  set(newest 0)
  foreach(version IN LISTS needed)
    string(REPLACE "GLIBC_" "" version ${version})
    if(version VERSION_GREATER newest)
      set(newest ${version})
    endif()
  endforeach()
  file(WRITE ${into} "set(CPACK_DEBIAN_PACKAGE_DEPENDS \"libc6 (>= ${newest})\")\n")
endfunction()

foreach(name deb-amd64 deb-arm64)
  set(root ${STAGE}/${name})
  run(${CMAKE_COMMAND} --install ${build}/${name} --prefix ${root}/usr --strip)
  libc_dependency(${root}/usr/bin/varline ${STAGE}/${name}.depends.cmake)
  foreach(page varline varline-polyglot)
    gzip_into(${root}/usr/share/man/man1/${page}.1 ${root}/usr/share/man/man1/${page}.1.gz)
    file(REMOVE ${root}/usr/share/man/man1/${page}.1)
  endforeach()
  file(COPY ${SOURCE}/packaging/debian/copyright DESTINATION ${root}/usr/share/doc/varline)
  # The page is a program of its own, not documentation: under /usr/share/varline, which
  # stays when a system leaves /usr/share/doc out; lintian takes any .html for documentation.
  file(COPY ${build}/web/varline.html DESTINATION ${root}/usr/share/varline)
  configure_file(${SOURCE}/packaging/debian/lintian-overrides ${root}/usr/share/lintian/overrides/varline COPYONLY)
  gzip_into(${SOURCE}/packaging/debian/changelog ${root}/usr/share/doc/varline/changelog.gz)
endforeach()

foreach(pair "linux-x86_64;release" "linux-arm64;linux-arm64")
  list(GET pair 0 name)
  list(GET pair 1 tree)
  set(root ${STAGE}/${name})
  run(${CMAKE_COMMAND} --install ${build}/${tree} --prefix ${root} --strip)
  file(COPY ${SOURCE}/README.md ${SOURCE}/LICENSE ${SOURCE}/CHANGELOG.md ${build}/web/varline.html
            ${example_book} DESTINATION ${root})
  file(COPY ${readme_picture} DESTINATION ${root}/doc)
endforeach()

set(root ${STAGE}/windows-x86_64)
file(COPY ${build}/windows/varline.exe ${build}/windows/varline-polyglot.exe ${build}/web/varline.html ${example_book} DESTINATION ${root})
file(COPY ${readme_picture} DESTINATION ${root}/doc)
# Notepad and its kind want CR LF.
foreach(pair "README.md;README.txt" "LICENSE;LICENSE.txt" "CHANGELOG.md;CHANGELOG.txt")
  list(GET pair 0 from)
  list(GET pair 1 to)
  file(READ ${SOURCE}/${from} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${root}/${to} "${text}")
endforeach()

# The same permissions whatever the umask or the checkout: the packages carry them.
set(plain_file OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(runnable OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(CHMOD_RECURSE ${STAGE} FILE_PERMISSIONS ${plain_file} DIRECTORY_PERMISSIONS ${runnable})
file(GLOB binaries ${STAGE}/*/usr/bin/varline* ${STAGE}/*/bin/varline* ${STAGE}/*/varline*.exe)
file(CHMOD ${binaries} PERMISSIONS ${runnable})
