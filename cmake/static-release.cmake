# Included at the end of project() for the router release (scripts/release.sh passes it as
# CMAKE_PROJECT_INCLUDE): one fully static executable, small enough for a router's storage.
# Every library is taken as an archive; sections that nothing uses are dropped at the link,
# and our own code is optimised for size across its files.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
string(APPEND CMAKE_C_FLAGS " -ffunction-sections -fdata-sections")
string(APPEND CMAKE_CXX_FLAGS " -ffunction-sections -fdata-sections")
string(APPEND CMAKE_EXE_LINKER_FLAGS " -static -Wl,--gc-sections")
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
