# Linux on s390x, cross-built (Debian: g++-s390x-linux-gnu).
set(VARLINE_CROSS_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
