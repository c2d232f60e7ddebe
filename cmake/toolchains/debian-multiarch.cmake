# debian-multiarch.cmake - shared part of the Debian cross toolchains: compilers, target libraries, emulator
#
# Included by the per-target toolchain files after they set VANTREL_CROSS_TRIPLET,
# CMAKE_SYSTEM_PROCESSOR and VANTREL_CROSS_EMULATOR. The target's libraries come from
# Debian multiarch (/usr/lib/<triplet>), so no sysroot is needed.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${VANTREL_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VANTREL_CROSS_TRIPLET}-g++)

# Search /usr/lib/<triplet> for libraries and CMake packages (GTest, Lua).
set(CMAKE_LIBRARY_ARCHITECTURE ${VANTREL_CROSS_TRIPLET})

# pkg-config must see the target's .pc files only, never the workstation's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${VANTREL_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Target programs (tests, test discovery) run under qemu user emulation. The
# multiarch loader in /lib is used as is: pointing qemu at the cross
# compiler's own libc (-L, QEMU_LD_PREFIX) mixes two glibc builds and crashes.
find_program(VANTREL_CROSS_EMULATOR_PATH NAMES ${VANTREL_CROSS_EMULATOR} ${VANTREL_CROSS_EMULATOR}-static)
if(VANTREL_CROSS_EMULATOR_PATH)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VANTREL_CROSS_EMULATOR_PATH})
endif()
