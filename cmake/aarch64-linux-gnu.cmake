# Linux on aarch64, cross-built (Debian: g++-aarch64-linux-gnu).
set(VARLINE_CROSS_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
