# Linker and sanitizers, for every target defined after this file.

# lld links a test program in about 6 s where GNU ld takes 35 s; GNU ld
# remains where lld is not installed.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld ZOVED_HAVE_LLD)
if(ZOVED_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
  # Start-up and cold code in sections of their own, as GNU ld places them:
  # otherwise each file's static initialiser sits beside its other code, and
  # running them at launch faults in pages all over the program's text.
  add_link_options(LINKER:-z,keep-text-section-prefix)
endif()

# AddressSanitizer and UndefinedBehaviorSanitizer (scripts/test --sanitize):
# any undefined behaviour aborts, so that it fails the test that met it.
# Prebuilt libraries (whisper.cpp) stay as they are.
option(ZOVED_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(ZOVED_SANITIZE)
  set(ZOVED_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${ZOVED_SANITIZER_FLAGS})
  add_link_options(${ZOVED_SANITIZER_FLAGS})
  # Line tables only: reports still name each frame's file and line, and
  # compiles and links are faster without the full debug information. -O0
  # (after the build type's -O2, so it wins) compiles in half the time of
  # -O1, which matters most on a CI machine with two cores; the heavy work of
  # the tests, whisper.cpp's decoding, is prebuilt at -O3, and FFmpeg, ICU
  # and SQLite are the system's.
  add_compile_options(-g1 -O0)
  # UndefinedBehaviorSanitizer leaves millions of relative relocations in a
  # program (a 150 MB table in each test program), applied at every start.
  # Linked at a fixed address, the programs need none.
  add_link_options(-no-pie)
endif()
