# Included at the end of project() for the router release (scripts/release.sh passes it as
# CMAKE_PROJECT_INCLUDE): one fully static executable, small enough for a router's storage.
# Every library is taken as an archive; sections that nothing uses are dropped at the link,
# and our own code is optimised for size across its files.
#
# Hardened as a router service that parses network input should be: stack canaries, glibc's
# checked string and memory functions, and relocations done at start with their tables then
# made read-only (full RELRO). Not position-independent: as a static-pie the aarch64 executable
# carried 0.55 MB of relative relocations (6.39 MB in all, over the router budget of 6,000,000
# bytes), and Debian 12's aarch64 linker (binutils 2.40) cannot pack them: it ignores
# -z pack-relative-relocs.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(pelmora_hardening "-fstack-protector-strong -D_FORTIFY_SOURCE=2")
string(APPEND CMAKE_C_FLAGS " -ffunction-sections -fdata-sections ${pelmora_hardening}")
string(APPEND CMAKE_CXX_FLAGS " -ffunction-sections -fdata-sections ${pelmora_hardening}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " -static -Wl,--gc-sections -Wl,-z,relro,-z,now")
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
