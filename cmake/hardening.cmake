# The protections every build we ship is compiled with: those Debian's dpkg-buildflags gives its
# programs under hardening=+all, so that a book from anywhere meets a tool as hardened as any
# program of the distribution. Included once, before any target, by the top CMakeLists.txt.
#
# The sanitizer and fuzzing builds go without: their instrumentation checks the same faults more
# closely, and the fortified wrappers would hide the C library's calls from it. So does the page,
# whose WebAssembly has no stack to smash nor relocations to protect.
if(NOT VARLINE_HARDENING OR VARLINE_SANITIZE OR VARLINE_TSAN OR VARLINE_FUZZ OR EMSCRIPTEN OR MSVC)
  return()
endif()

add_compile_options(
  -fstack-protector-strong
  -Wformat -Werror=format-security
  # The fortified checks need the optimiser to know the sizes of buffers; unoptimised builds would
  # only be warned. -U first, so that a level from the environment's flags cannot clash with it.
  $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
  $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)

if(WIN32)
  # mingw-w64 takes the stack protector's guard from libssp, which the driver links only when it
  # sees the flag at link time too; with -static it is linked in. Address randomisation, DEP and
  # high entropy are the linker's defaults for a PE image already.
  add_link_options(-fstack-protector-strong)
  return()
endif()

# Everything below is for ELF: Linux on every processor.
# Position-independent, so that every run loads at a random address. The link flag is set here
# rather than by CMake's own PIE check, which would put -pie after a static tool's -static-pie.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_link_options(-pie)
add_compile_options(-fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  add_compile_options(-fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  add_compile_options(-mbranch-protection=standard)
endif()
add_link_options(-Wl,-z,relro -Wl,-z,now)
# A static tool is static-pie where the C library has the start file for it (rcrt1.o): Debian's
# does for amd64 and arm64, which we ship, not for s390x, which we only test.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=rcrt1.o
                OUTPUT_VARIABLE static_pie_start OUTPUT_STRIP_TRAILING_WHITESPACE)
if(IS_ABSOLUTE "${static_pie_start}")
  set(static_link_option -static-pie)
endif()
